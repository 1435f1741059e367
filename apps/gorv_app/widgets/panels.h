#pragma once

// Cards and the tinted notice panels (success, error, warning, information)
// that every screen uses for its messages.

#include <QFrame>
#include <QString>

#include "theme/gorv_theme.h"
#include "widgets/icons.h"

class QVBoxLayout;

namespace gorv::app {

// Tone comes from the theme header, so panels and pills share one set.

// A rounded surface with a thin border (the theme's gorvCard style); lay the
// content into body().
class Card : public QFrame {
  Q_OBJECT
 public:
  explicit Card(QWidget* parent = nullptr);
  QVBoxLayout* body() const { return _body; }

 private:
  QVBoxLayout* _body;
};

// A tinted panel with an optional leading icon and one plain-text message in
// the tone's semantic colours (GorvTheme::tone). An empty text hides the whole
// panel, so a screen keeps one panel per message slot and only sets its text.
class NoticePanel : public QFrame {
  Q_OBJECT
 public:
  explicit NoticePanel(Tone tone, QWidget* parent = nullptr);
  NoticePanel(Tone tone, IconName icon, QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const;
  Tone tone() const { return _tone; }

 private:
  Tone _tone;
  class PlainLabel* _label;
};

}  // namespace gorv::app
