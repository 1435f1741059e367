#include "screens/shell/toast_overlay.h"

#include <QEvent>
#include <QHBoxLayout>

#include "widgets/labels.h"

namespace gorv::app {

namespace {
constexpr int kBottomGap = 24;
constexpr int kSideGap = 24;
constexpr int kMaxWidth = 560;
}  // namespace

ToastOverlay::ToastOverlay(QWidget* host) : QFrame(host), _host(host), _label(new PlainLabel(QString(), this)) {
  setObjectName(QStringLiteral("shell_toast"));
  setProperty("gorvInverse", true);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  _label->setAttribute(Qt::WA_TransparentForMouseEvents);
  _label->setWordWrap(true);
  _label->setAlignment(Qt::AlignCenter);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 11, 16, 11);
  row->addWidget(_label);
  host->installEventFilter(this);
  hide();
}

QString ToastOverlay::message() const { return isHidden() ? QString() : _label->text(); }

void ToastOverlay::setMessage(const std::optional<QString>& message) {
  if (!message) {
    hide();
    return;
  }
  if (*message != _label->text() || isHidden()) {
    _label->setText(*message);
    show();
    raise();
  }
  _place();
}

bool ToastOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _host && event->type() == QEvent::Resize && !isHidden()) _place();
  // Pages added to the host later must not cover the toast.
  if (watched == _host && event->type() == QEvent::ChildAdded && !isHidden()) raise();
  return QFrame::eventFilter(watched, event);
}

void ToastOverlay::_place() {
  const int available = std::max(0, _host->width() - 2 * kSideGap);
  const int maxWidth = std::min(kMaxWidth, available);
  const QMargins m = layout()->contentsMargins();
  // One line when it fits, else wrapped at the widest the toast may be.
  const int textWidth = _label->fontMetrics().horizontalAdvance(_label->text());
  const int width = std::min(maxWidth, textWidth + m.left() + m.right() + 2);
  const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
  setGeometry((_host->width() - width) / 2, _host->height() - kBottomGap - height, width, height);
}

}  // namespace gorv::app
