#pragma once

// Rows with one control each: a title (and an optional subtitle) beside a
// switch, or a checkbox beside its text. A tap anywhere on the row toggles the
// control; the control's accessible name is the row's title.

#include <QString>
#include <QWidget>

class QCheckBox;

namespace gorv::app {

class PlainLabel;

// A sliding on/off switch, painted in the theme's primary colour when on.
class Switch : public QWidget {
  Q_OBJECT
 public:
  explicit Switch(QWidget* parent = nullptr);
  bool isChecked() const { return _checked; }
  void setChecked(bool checked);  // no toggled signal
  // Toggles as a tap would (emits toggled); does nothing while disabled.
  void click();
  QSize sizeHint() const override;

 signals:
  void toggled(bool checked);  // user changes only

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  bool _checked = false;
};

// What the rows share: a press anywhere on the row is taken there, so the
// release that follows comes back to the row and taps its control; the
// pointer is a hand while the row is enabled.
class TapRow : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // Toggles the row's control as a tap on it would.
  virtual void tap() = 0;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void changeEvent(QEvent*) override;
};

class SwitchRow : public TapRow {
  Q_OBJECT
 public:
  SwitchRow(const QString& title, const QString& subtitle = {}, QWidget* parent = nullptr);
  bool isChecked() const;
  void setChecked(bool checked);  // no toggled signal
  void setSubtitle(const QString& subtitle);
  Switch* control() const { return _switch; }

 signals:
  void toggled(bool checked);  // user changes only

 protected:
  void tap() override;

 private:
  Switch* _switch;
  PlainLabel* _title;
  PlainLabel* _subtitle;
};

class CheckboxRow : public TapRow {
  Q_OBJECT
 public:
  explicit CheckboxRow(const QString& text, bool bold = false, QWidget* parent = nullptr);
  bool isChecked() const;
  void setChecked(bool checked);  // no toggled signal
  void setText(const QString& text);
  QCheckBox* control() const { return _box; }

 signals:
  void toggled(bool checked);  // user changes only

 protected:
  void tap() override;

 private:
  QCheckBox* _box;
  PlainLabel* _text;
};

}  // namespace gorv::app
