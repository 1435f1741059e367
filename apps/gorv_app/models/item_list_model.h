#pragma once

// The vault list's model: one row per item summary, keyed by item_id. A new
// list is applied in place: unchanged rows are left alone, changed ones are
// updated, and removals, moves and insertions are reported as such, so the
// view keeps its scroll position and the notifications that arrive every
// second (with an unchanged list) cost nothing. Only a wholesale change (a
// new search) resets the model.

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

#include "models/vault_models.h"

namespace gorv::app {

class ItemListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { ItemIdRole = Qt::UserRole + 1, KindRole, DetailLineRole, VaultTypeRole, SelectedRole };

  explicit ItemListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  void setItems(const QList<ItemSummary>& items);
  // The row drawn as selected (the controller's selection), or none.
  void setSelectedId(const std::optional<QString>& itemId);
  const ItemSummary& summary(int row) const { return _rows.at(row); }
  // The row of an item, or -1.
  int rowOf(const QString& itemId) const;

  // The kind label, the environment, the first repository and the first
  // host, joined with " · ".
  static QString detailLine(const ItemSummary& item);

 private:
  bool _sameRow(const ItemSummary& a, const ItemSummary& b) const;
  void _reindex();

  QList<ItemSummary> _rows;
  QHash<QString, int> _index;
  std::optional<QString> _selected;
};

}  // namespace gorv::app
