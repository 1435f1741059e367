/*
 * Shows a typed password's strength as four coloured bars, a level line with the cracking time,
 * and one line of advice. setInputs() stores the password and e-mail and starts _evaluate(), which
 * awaits the injected check, keeps the report in _latest, redraws through _render() and then emits
 * reportChanged. Checks can overlap, so the counter _requests decides which answer counts.
 * Resizing only rearranges the level row, while a palette change redraws from the stored report
 * without a new check.
 */
#include "screens/password_strength_meter.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QPointer>

#include <algorithm>

#include "state/vault_controller.h"
#include "theme/gorv_theme.h"
#include "widgets/labels.h"
#include "widgets/task_runner.h"

namespace gorv::app {

namespace {

constexpr int kBarCount = 4;

// Only the wording lives here; whether it is shown depends on the report's meetsMasterPolicy, so a
// changed policy needs this text changed too.
QString policyWarning() {
  return QStringLiteral("主密码至少需要 8 位字符且强度达到「一般」及以上（建议混合随机词组与符号）");
}

// The level colours are those of the semantic tones: red for 0 and 1, amber,
// blue, green. On a dark surface the light theme's deep tones are hard to
// read, so the dark theme uses the same hues lighter.
QColor levelColour(std::int64_t score, ThemeBrightness brightness) {
  const bool dark = brightness == ThemeBrightness::Dark;
  if (score <= 1) return QColor(dark ? "#F97066" : "#B42318");
  if (score == 2) return QColor(dark ? "#FDB022" : "#B54708");
  if (score == 3) return QColor(dark ? "#6FA0FF" : "#1D4ED8");
  return QColor(dark ? "#32D583" : "#067647");
}

QColor errorColour(ThemeBrightness brightness) { return levelColour(0, brightness); }

// name() gives the colour as #rrggbb, so any alpha is dropped: QColor("#B42318") becomes "color:
// #b42318;".
QString colourRule(const QColor& c) { return QStringLiteral("color: %1;").arg(c.name()); }

}  // namespace

// The lambda holds the bare controller pointer, so the controller must outlive every check this
// meter starts.
PasswordStrengthMeter::PasswordStrengthMeter(VaultController* controller, bool policyLine, QWidget* parent)
    : PasswordStrengthMeter(
          [controller](QString password, std::optional<QString> email) {
            return controller->checkPasswordStrength(std::move(password), std::move(email));
          },
          policyLine, parent) {}

PasswordStrengthMeter::PasswordStrengthMeter(StrengthCheck check, bool policyLine, QWidget* parent)
    : QWidget(parent), _check(std::move(check)), _policyLine(policyLine) {
  setObjectName(QStringLiteral("password_strength_meter"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 2, 0, 2);
  column->setSpacing(6);

  auto* bars = new QHBoxLayout;
  bars->setSpacing(5);
  for (int i = 0; i < kBarCount; ++i) {
    auto* bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("password_strength_bar_%1").arg(i));
    bar->setFixedHeight(5);
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bars->addWidget(bar, 1);
    _bars.append(bar);
  }
  column->addLayout(bars);

  _levelRow = new QBoxLayout(QBoxLayout::LeftToRight);
  _levelRow->setSpacing(10);
  // Sizes in points for a 12 and 11.5 pixel line at 96 dpi.
  _level = PlainLabel::heading(QString(), 9, this);
  _level->setObjectName(QStringLiteral("password_strength_level"));
  _crackTime = PlainLabel::muted(QString(), 8.6, this);
  _crackTime->setObjectName(QStringLiteral("password_strength_crack_time"));
  _crackTime->setWordWrap(true);
  _levelRow->addWidget(_level);
  _levelRow->addWidget(_crackTime, 1);
  column->addLayout(_levelRow);

  _advice = PlainLabel::muted(QString(), 8.6, this);
  _advice->setObjectName(QStringLiteral("password_strength_advice"));
  _advice->setWordWrap(true);
  column->addWidget(_advice);

  // An explicit hide() keeps the meter out of sight when its parent is shown, until _render() has
  // a report to display.
  hide();
}

// An empty first password is stored without a signal, as no report was announced before it. Later,
// an empty password clears the report at once without running a check, and emits nullopt again if
// only the e-mail changed.
void PasswordStrengthMeter::setInputs(const QString& password, const QString& email) {
  const bool first = !_started;
  _started = true;
  if (!first && password == _password && email == _email) return;
  _password = password;
  _email = email;
  if (!_password.isEmpty()) {
    runGuarded(this, _evaluate(), [](const QString&) {});
    return;
  }
  if (first) return;
  // Drops an answer still on its way for the text that was just erased.
  ++_requests;
  _latest.reset();
  _render();
  emit reportChanged(std::nullopt);
}

QCoro::Task<> PasswordStrengthMeter::_evaluate() {
  // Typing "a" then "ab" takes tickets 1 and 2; if answer 1 arrives last, 1 no longer equals
  // _requests and it is dropped.
  const quint64 ticket = ++_requests;
  QPointer<PasswordStrengthMeter> self(this);
  std::optional<QString> email;
  if (!_email.isEmpty()) email = _email;
  PasswordStrengthInfo report;
  try {
    report = co_await _check(_password, email);
  } catch (...) {
    // A failed check is not shown: the previous report stays.
    co_return;
  }
  // The widget may be destroyed during the await, so self is tested before the member _requests is
  // read.
  if (!self || ticket != _requests) co_return;
  _latest = report;
  _render();
  emit reportChanged(_latest);
}

void PasswordStrengthMeter::_render() {
  if (_password.isEmpty() || !_latest) {
    hide();
    return;
  }
  const PasswordStrengthInfo& r = *_latest;
  const ThemeBrightness brightness = GorvTheme::brightnessOf(this);
  const QColor level = levelColour(r.score, brightness);
  // Score 0 still lights one bar, in the same red as score 1, while the text below shows the true
  // 0/4. Scores 2 to 4 light as many bars.
  const std::int64_t lit = std::clamp<std::int64_t>(r.score, 1, kBarCount);
  for (int i = 0; i < kBarCount; ++i) {
    const QColor c = i < lit ? level : GorvTheme::borderOf(this);
    _bars[i]->setProperty("lit", i < lit);
    _bars[i]->setStyleSheet(QStringLiteral("QFrame { background-color: %1; border: none; border-radius: 2px; }").arg(c.name()));
  }

  _level->setText(QStringLiteral("密码强度：%1 (%2/4 · %3 位)").arg(r.label).arg(r.score).arg(r.charCount));
  _level->setStyleSheet(colourRule(level));
  _crackTime->setVisible(!r.crackTimeDisplay.isEmpty());
  _crackTime->setText(r.crackTimeDisplay.isEmpty() ? QString() : QStringLiteral("离线破解耗时：") + r.crackTimeDisplay);
  _crackTime->setStyleSheet(colourRule(GorvTheme::mutedOf(this)));

  QString advice;
  QColor adviceColour = GorvTheme::mutedOf(this);
  // One message at most: the policy warning outranks the report's own warning, which outranks its
  // first suggestion.
  if (_policyLine && !r.meetsMasterPolicy) {
    advice = policyWarning();
    adviceColour = errorColour(brightness);
  } else if (r.warning) {
    advice = *r.warning;
  } else if (!r.suggestions.isEmpty()) {
    advice = r.suggestions.first();
  }
  _advice->setText(advice);
  _advice->setVisible(!advice.isEmpty());
  _advice->setStyleSheet(colourRule(adviceColour));
  show();
  // Runs after show() because the width test asks isVisible(), which is false for a child of a
  // hidden widget.
  _arrangeLevelRow();
}

// The level text and the cracking time share a line while both fit and
// wrap onto two lines when they do not.
void PasswordStrengthMeter::_arrangeLevelRow() {
  // With a 120 pixel level text, the spacing of 10 and a 200 pixel cracking time, 330 are needed:
  // a width of 330 keeps one line, 329 stacks them.
  const int needed = _level->sizeHint().width() + _levelRow->spacing() +
                     (_crackTime->isVisible() ? _crackTime->sizeHint().width() : 0);
  const auto direction = needed > contentsRect().width() ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
  if (_levelRow->direction() != direction) _levelRow->setDirection(direction);
}

void PasswordStrengthMeter::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _arrangeLevelRow();
}

// The colours are written into style sheets as fixed values, so they follow a new palette only
// when _render() builds them again.
void PasswordStrengthMeter::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A theme switch repaints the bars and texts in the new theme's colours.
  if (event->type() == QEvent::PaletteChange && isVisible()) _render();
}

}  // namespace gorv::app
