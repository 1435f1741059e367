#pragma once

// What every screen is built with: the one controller and the platform
// services the launcher registered (tests hand fakes). The clock screens tick
// on is the controller's (controller->timings()), so tests advance one clock.

#include "platform/camera_scanner.h"
#include "platform/file_picker.h"
#include "platform/network_interfaces.h"
#include "state/vault_controller.h"

namespace gorv::app {

struct AppServices {
  VaultController* controller = nullptr;
  FilePicker* filePicker = nullptr;
  CameraBarcodeScanner* camera = nullptr;
  // The machine's network interfaces; null: the system's list.
  NetworkInterfaceLister* interfaces = nullptr;
};

}  // namespace gorv::app
