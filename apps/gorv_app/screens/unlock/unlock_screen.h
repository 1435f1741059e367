#pragma once

#include <QWidget>

#include "screens/app_services.h"

namespace gorv::app {

class UnlockScreen : public QWidget {
  Q_OBJECT
 public:
  explicit UnlockScreen(AppServices services, QWidget* parent = nullptr);

 private:
  AppServices _services;
};

}  // namespace gorv::app
