// What the vault page's search field and kind chips ask the controller for,
// against the scripted core: the trimmed search, the chosen kind, and a reload
// for every choice of a chip, also of the one already chosen.

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>

#include <string>

#include "fake_core.h"
#include "screens/vault/vault_view.h"
#include "support/fake_core_controller_fixture.h"
#include "support/vault_screen_fixture.h"

namespace gorv::app {
namespace {

using nlohmann::json;
using test::runTask;

constexpr const char* kUnlockedStatus =
    R"({"ok":true,"data":{"initialized":true,"unlocked":true,"email":"dev@example.com","item_count":0,"db_path":"x"}})";

class VaultFilterBar : public test::ScreenHostFixture<test::FakeCoreControllerFixture> {
 public:
  void SetUp() override {
    ScreenHostFixture::SetUp();
    reply("status", kUnlockedStatus);
    runTask(makeController(FAKE_CORE_PATH).initialize());
    window->layout()->addWidget(new VaultView(services(), window.get()));
    settle();
    fake_core_reset();
    reply("status", kUnlockedStatus);
  }
  std::vector<json> listings() const {
    std::vector<json> out;
    for (const auto& r : requests()) {
      if (r["cmd"] == "list_items") out.push_back(r["args"]);
    }
    return out;
  }
};

TEST_F(VaultFilterBar, EachChangeReloadsWithTheTrimmedSearchAndTheKind) {
  // The page shows what the controller holds: it lists nothing on its own.
  EXPECT_TRUE(listings().empty());

  auto* search = need<QLineEdit>("vault_search_field");
  struct Step {
    std::function<void()> act;
    std::vector<json> sent;
  };
  const Step steps[] = {
      {[&] { search->setText(QStringLiteral("  stripe ")); }, {json{{"query", "stripe"}}}},
      {[&] { search->setText(QStringLiteral("   ")); }, {json::object()}},
      {[&] { click("vault_kind_chip_ssh_key"); }, {json{{"kind", "ssh_key"}}}},
      {[&] { click("vault_kind_chip_ssh_key"); }, {json{{"kind", "ssh_key"}}}},
      {[&] { search->setText(QStringLiteral("gh")); }, {json{{"query", "gh"}, {"kind", "ssh_key"}}}},
      {[&] { click("vault_kind_chip_all"); }, {json{{"query", "gh"}}}},
      {[&] { need<QAction>("vault_search_clear")->trigger(); }, {json::object()}},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    fake_core_reset();
    reply("status", kUnlockedStatus);
    steps[i].act();
    settle();
    EXPECT_EQ(listings(), steps[i].sent) << "step " << i;
  }
}

}  // namespace
}  // namespace gorv::app
