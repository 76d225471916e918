/*
 * Shows a one-button alert titled with the app's display name.
 */
#include "iPad/UI/app/shared/AppAlert.h"

#include <memory>

#include "platform/Bundle.h"
#include "platform/ui/Alert.h"

namespace ui_alert {

std::string appDisplayName() {
  auto& bundle = platform::Bundle::main();
  std::string name = bundle.localizedString("CFBundleDisplayName", "InfoPlist");
  // Getting the key itself back means there is no translated name, so the bundle's own info value
  // is used.
  if (name == "CFBundleDisplayName") name = bundle.infoValue("CFBundleDisplayName").asString();
  return name;
}

void showAppAlert(const std::string& message) {
  auto alert = std::make_shared<platform::ui::AlertView>(appDisplayName(), message, nullptr,
                                                         platform::Bundle::main().localizedString("OK"));
  alert->show();
}

}  // namespace ui_alert
