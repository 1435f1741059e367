/*
 * Holds the rows, a hash from item id to row, and the selected id, and brings the rows to a new
 * list with few signals. setItems tries three routes in turn: per-row updates when the ids match
 * in order, a reset when too much differs, and otherwise removals followed by a front-to-back walk
 * that moves or inserts. The hash is rebuilt only once the rows have their final order;
 * setSelectedId reads it through rowOf to find the rows to repaint.
 */
#include "models/item_list_model.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cstdlib>

namespace gorv::app {

namespace {

// Beyond this many separate row operations a reset is cheaper for the view
// than replaying them one by one (a new search replaces most of the list).
constexpr int kMaxIncrementalOps = 64;

}  // namespace

ItemListModel::ItemListModel(QObject* parent) : QAbstractListModel(parent) {}

int ItemListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QString ItemListModel::detailLine(const ItemSummary& item) {
  QStringList parts{item.kindLabel()};
  if (item.env) parts << *item.env;
  if (!item.gitRepos.isEmpty()) parts << item.gitRepos.first();
  if (!item.allowedHosts.isEmpty()) parts << item.allowedHosts.first();
  return parts.join(QStringLiteral(" · "));
}

QVariant ItemListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= _rows.size()) return {};
  const ItemSummary& item = _rows.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return item.title;
    case Qt::AccessibleTextRole:
      return item.title + QStringLiteral(" · ") + detailLine(item);
    case ItemIdRole:
      return item.itemId;
    case KindRole:
      return item.kind;
    case DetailLineRole:
      return detailLine(item);
    case VaultTypeRole:
      return item.vaultType;
    case SelectedRole:
      // Compared by id, not by row number, so the mark follows the item when rows move.
      return _selected && *_selected == item.itemId;
    default:
      return {};
  }
}

// Covers the summary fields that data() and detailLine read. A difference in some other field does
// not refresh the stored row, so a newly displayed field has to be added here too.
bool ItemListModel::_sameRow(const ItemSummary& a, const ItemSummary& b) const {
  return a.itemId == b.itemId && a.vaultType == b.vaultType && a.kind == b.kind && a.title == b.title &&
         a.env == b.env && a.allowedHosts == b.allowedHosts && a.gitRepos == b.gitRepos;
}

void ItemListModel::_reindex() {
  // Ids are taken to be unique: with a duplicate, the later row would overwrite the entry of the
  // earlier one.
  _index.clear();
  _index.reserve(_rows.size());
  for (int i = 0; i < _rows.size(); ++i) _index.insert(_rows.at(i).itemId, i);
}

int ItemListModel::rowOf(const QString& itemId) const { return _index.value(itemId, -1); }

void ItemListModel::setItems(const QList<ItemSummary>& items) {
  // The common case by far: the same list again.
  if (items.size() == _rows.size()) {
    bool sameIds = true;
    for (int i = 0; i < items.size() && sameIds; ++i) sameIds = items.at(i).itemId == _rows.at(i).itemId;
    if (sameIds) {
      for (int i = 0; i < items.size(); ++i) {
        if (_sameRow(items.at(i), _rows.at(i))) continue;
        _rows[i] = items.at(i);
        emit dataChanged(index(i), index(i));
      }
      // No id changed its row on this route, so _index is still right and needs no rebuild.
      return;
    }
  }

  const auto reset = [&] {
    beginResetModel();
    _rows = items;
    _reindex();
    endResetModel();
  };
  // A list that grew or shrank by a lot is a new search: nothing to keep.
  if (std::abs(static_cast<int>(items.size()) - static_cast<int>(_rows.size())) > kMaxIncrementalOps) {
    reset();
    return;
  }

  QSet<QString> wanted;
  wanted.reserve(items.size());
  for (const ItemSummary& item : items) wanted.insert(item.itemId);

  // Count the runs of rows to remove; many runs means most of the list goes.
  int ops = 0;
  int kept = 0;
  for (int i = 0; i < _rows.size(); ++i) {
    if (wanted.contains(_rows.at(i).itemId)) {
      ++kept;
    } else if (i == 0 || wanted.contains(_rows.at(i - 1).itemId)) {
      // Counts only the first row of a run: going from A B C D E to A E, B starts a run and C and
      // D extend it, so ops is 1.
      ++ops;
    }
  }
  // items.size() - kept is the number of new ids. Each costs an insertion of its own, since only
  // removals are grouped into runs.
  if (ops > kMaxIncrementalOps || kept == 0 || static_cast<int>(items.size()) - kept > kMaxIncrementalOps) {
    reset();
    return;
  }

  // Removals, bottom up, one signal per run.
  for (int i = static_cast<int>(_rows.size()) - 1; i >= 0;) {
    if (wanted.contains(_rows.at(i).itemId)) {
      --i;
      continue;
    }
    int first = i;
    while (first > 0 && !wanted.contains(_rows.at(first - 1).itemId)) --first;
    beginRemoveRows(QModelIndex(), first, i);
    _rows.remove(first, i - first + 1);
    endRemoveRows();
    i = first - 1;
  }

  // Then walk the new order: keep, update, move up or insert.
  ops = 0;
  for (int i = 0; i < items.size(); ++i) {
    const ItemSummary& want = items.at(i);
    if (i < _rows.size() && _rows.at(i).itemId == want.itemId) {
      if (!_sameRow(_rows.at(i), want)) {
        _rows[i] = want;
        emit dataChanged(index(i), index(i));
      }
      continue;
    }
    // Rows 0 to i-1 already match the new order, so the search starts below i. Going from A B C to
    // C A B, C is found at row 2 and moved to row 0; A and B then match where they are, for one
    // operation in all.
    int from = -1;
    for (int j = i + 1; j < _rows.size(); ++j) {
      if (_rows.at(j).itemId == want.itemId) {
        from = j;
        break;
      }
    }
    // The earlier test saw removals and insertions but not reordering: a reversed list keeps every
    // id and still needs a move for nearly each row. A reset may start here because every earlier
    // step has closed its begin/end pair.
    if (++ops > kMaxIncrementalOps) {
      reset();
      return;
    }
    if (from >= 0) {
      // The row always moves up (from > i), so i is both the destination Qt expects and the final
      // index; a downward move would need the index past the target.
      beginMoveRows(QModelIndex(), from, from, QModelIndex(), i);
      _rows.move(from, i);
      endMoveRows();
      if (!_sameRow(_rows.at(i), want)) {
        _rows[i] = want;
        emit dataChanged(index(i), index(i));
      }
    } else {
      beginInsertRows(QModelIndex(), i, i);
      _rows.insert(i, want);
      endInsertRows();
    }
  }
  _reindex();
}

void ItemListModel::setSelectedId(const std::optional<QString>& itemId) {
  if (itemId == _selected) return;
  // Looked up before _selected changes. An id without a row gives -1 and emits nothing, but it is
  // still remembered and shows as selected once a later list contains it.
  const int before = _selected ? rowOf(*_selected) : -1;
  _selected = itemId;
  const int after = _selected ? rowOf(*_selected) : -1;
  if (before >= 0) emit dataChanged(index(before), index(before), {SelectedRole});
  if (after >= 0) emit dataChanged(index(after), index(after), {SelectedRole});
}

}  // namespace gorv::app
