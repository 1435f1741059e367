// The add and edit item sheet against the real core: what each kind stores,
// the title check, the edit that keeps what the form does not show, pasted
// authenticator links, the saving state, password generation, and the
// question before Esc or the scrim throws typed text away.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <optional>

#include "screens/item/item_sheet.h"
#include "support/screenshots.h"
#include "support/vault_screen_fixture.h"
#include "widgets/chips.h"
#include "widgets/dialogs.h"
#include "widgets/panels.h"
#include "widgets/text_area.h"

namespace gorv::app {
namespace {

using nlohmann::json;
using test::runTask;
using test::Started;

class ItemSheet : public test::VaultScreenFixture {
 public:
  // Opens the sheet; the returned handle completes when it closes.
  std::unique_ptr<Started<void>> open(std::optional<QString> id = std::nullopt,
                                      std::optional<json> payload = std::nullopt) {
    auto started = std::make_unique<Started<void>>(showAddOrEditItemSheet(window.get(), services(), id, payload));
    settle();
    EXPECT_NE(sheet("item_sheet"), nullptr);
    return started;
  }
  // Opens the sheet for the selected item, as the detail's edit button does.
  std::unique_ptr<Started<void>> openSelected() {
    return open(controller->selectedItemId(), controller->selectedPayload());
  }
  json stored() const { return controller->selectedPayload().value_or(json()); }
  QString errorText() const { return need<NoticePanel>("item_error_text")->text(); }
  void chooseKind(const char* kind) { click((std::string("item_kind_chip_") + kind).c_str()); }
  void choose(const char* combo, const char* value) {
    auto* box = need<QComboBox>(combo);
    box->setCurrentIndex(box->findData(QString::fromUtf8(value)));
  }
  void save() { click("item_save_button"); }
};

TEST_F(ItemSheet, EachKindStoresWhatItsFieldsHold) {
  account();
  struct Case {
    const char* kind;
    std::function<void(ItemSheet&)> fill;
    json expected;  // the keys to check in the stored payload
  };
  const Case cases[] = {
      {"login",
       [](ItemSheet& t) {
         t.type("item_title_field", "  GitHub  ");
         t.type("item_username_field", " me@example.com ");
         t.type("item_password_field", " pw ");
         t.type("item_uri_field", " https://github.com ");
         t.type("item_totp_field", "JBSW Y3DP EHPK 3PXP");
         t.type("item_notes_field", " two\nlines ");
         t.type("item_tags_field", "work, , work");
       },
       json::parse(R"({"kind":"login","title":"GitHub","username":"me@example.com","password":" pw ",
                       "uris":[{"uri":"https://github.com","match_mode":"domain"}],
                       "totp":{"secret_b32":"JBSWY3DPEHPK3PXP","digits":6,"period":30,"algorithm":"SHA1"},
                       "notes":"two\nlines","tags":["work","work"]})")},
      {"api_secret",
       [](ItemSheet& t) {
         t.type("item_title_field", "Stripe Live");
         t.type("item_api_value_field", "sk-value");
         t.type("item_hosts_field", "api.stripe.com");
         t.type("item_api_repo_field", "github.com/brenso/pemla-global");
         t.choose("item_api_env_combo", "prod");
         t.choose("item_risk_combo", "high");
         t.choose("item_action_combo", "deny");
       },
       json::parse(
           R"({"kind":"api_secret","title":"Stripe Live","value":"sk-value","env_var":"STRIPE_LIVE","env":"prod",
                       "allowed_hosts":["api.stripe.com"],"risk_tier":"high","inject_mode":"header",
                       "header_name":"Authorization","header_prefix":"Bearer ",
                       "git_repos":[{"repo_id":"github.com/brenso/pemla-global","branch_env_map":{},
                                     "auto_inject_mode":"proxy_placeholder"}],
                       "rules":[{"methods":["GET","HEAD","POST"],"path_prefix":"/","action":"deny","max_ttl_sec":300}]})")},
      {"env_bundle",
       [](ItemSheet& t) {
         t.type("item_title_field", "Pemla Dev");
         t.type("item_env_entries_field", "DATABASE_URL=postgres://x\n# c\nLOG_LEVEL=debug");
         t.choose("item_bundle_env_combo", "staging");
       },
       json::parse(R"({"kind":"env_bundle","title":"Pemla Dev","project":"Pemla Dev","env":"staging",
                       "entries":[{"key":"DATABASE_URL","value":"postgres://x","secret":true},
                                  {"key":"LOG_LEVEL","value":"debug","secret":false}]})")},
      {"ssh_key",
       [](ItemSheet& t) {
         t.type("item_title_field", "deploy");
         t.choose("item_ssh_algorithm_combo", "rsa");
         t.type("item_ssh_pub_field", " ssh-rsa AAAA ");
         t.type("item_ssh_priv_field", "-----BEGIN KEY-----\n");
         t.type("item_ssh_pass_field", "  ");
       },
       json::parse(R"({"kind":"ssh_key","title":"deploy","algorithm":"rsa","public_key":"ssh-rsa AAAA",
                       "private_key":"-----BEGIN KEY-----\n","passphrase":"  "})")},
      {"secure_note",
       [](ItemSheet& t) {
         t.type("item_title_field", "Notes");
         t.type("item_markdown_field", "# heading\n");
       },
       json::parse(R"({"kind":"secure_note","title":"Notes","markdown":"# heading\n","custom_fields":[]})")},
  };
  for (const auto& tc : cases) {
    auto closed = open();
    // A new item starts on the API secret.
    EXPECT_TRUE(need<Chip>("item_kind_chip_api_secret")->isChecked()) << tc.kind;
    chooseKind(tc.kind);
    tc.fill(*this);
    test::saveScreenshotsInBothThemes(window.get(), QStringLiteral("item_sheet_") + QLatin1String(tc.kind));
    save();
    ASSERT_TRUE(closed->done()) << tc.kind << ": " << errorText().toStdString();
    const json payload = stored();
    for (const auto& [key, value] : tc.expected.items()) EXPECT_EQ(payload[key], value) << tc.kind << " " << key;
  }
  EXPECT_EQ(controller->toast().value_or(""), "已加密保存并写入审计链");
}

TEST_F(ItemSheet, SwitchingKindsKeepsTypedFieldsAndABlankTitleIsRefused) {
  account();
  auto closed = open();
  chooseKind("login");
  type("item_username_field", "me");
  type("item_password_field", "secret pw");
  chooseKind("secure_note");
  EXPECT_FALSE(need<QLineEdit>("item_username_field")->isVisible());
  chooseKind("login");
  EXPECT_EQ(need<QLineEdit>("item_username_field")->text(), "me");
  EXPECT_EQ(need<QLineEdit>("item_password_field")->text(), "secret pw");

  // Secret fields start hidden and never name their value.
  auto* password = need<QLineEdit>("item_password_field");
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(need<QLineEdit>("item_totp_field")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(password->accessibleName(), "密码");

  type("item_title_field", "   ");
  save();
  EXPECT_FALSE(closed->done());
  EXPECT_EQ(errorText(), "请输入条目标题");
  EXPECT_EQ(controller->allItems().size(), 0);
  click("item_sheet_close_button");
  EXPECT_TRUE(closed->done());
}

TEST_F(ItemSheet, AnEditKeepsWhatTheFormDoesNotShow) {
  VaultController& c = account();
  const json imported = json::parse(R"({
    "kind":"api_secret","title":"Imported","env":"qa","tags":["a"],"value":"v1","env_var":"TOKEN",
    "inject_mode":"query","header_name":null,"header_prefix":null,"allowed_hosts":["api.example.com"],
    "risk_tier":"low","expires_at":1900000000,"previous_value":"v0","rotation_grace_until":1800000000,
    "history":[{"value":"older","rotated_at":1700000000}],
    "git_repos":[{"repo_id":"github.com/a/b","branch_env_map":{"main":"prod"},"auto_inject_mode":"proxy_placeholder"},
                 {"repo_id":"github.com/c/d","branch_env_map":{},"auto_inject_mode":"proxy_placeholder"}],
    "rules":[{"methods":["GET"],"path_prefix":"/v2/","action":"require_approval","max_ttl_sec":60,"body_constraints":[]},
             {"methods":["POST"],"path_prefix":"/","action":"deny","max_ttl_sec":5,"body_constraints":[]}]})");
  const QString id = runTask(c.putItem(imported));
  const json before = stored();

  auto closed = openSelected();
  // The kind is fixed; a stored environment outside the three choices is kept.
  for (const char* kind : {"login", "api_secret", "env_bundle", "ssh_key", "secure_note"}) {
    EXPECT_FALSE(need<Chip>((std::string("item_kind_chip_") + kind).c_str())->isEnabled());
  }
  EXPECT_TRUE(need<Chip>("item_kind_chip_api_secret")->isChecked());
  EXPECT_EQ(need<QComboBox>("item_api_env_combo")->currentData().toString(), "qa");
  EXPECT_EQ(need<QLineEdit>("item_api_value_field")->echoMode(), QLineEdit::Password);
  test::saveScreenshotsInBothThemes(window.get(), "item_sheet_edit");

  type("item_title_field", "Imported (renamed)");
  type("item_api_value_field", "v2");
  save();
  ASSERT_TRUE(closed->done()) << errorText().toStdString();
  EXPECT_EQ(c.selectedItemId().value_or(""), id);
  json expected = before;
  expected["title"] = "Imported (renamed)";
  expected["value"] = "v2";
  EXPECT_EQ(stored(), expected);
}

TEST_F(ItemSheet, AStoredPrivateKeyStaysHiddenUntilRevealed) {
  VaultController& c = account();
  runTask(c.putItem(json{{"kind", "ssh_key"},
                         {"title", "deploy"},
                         {"algorithm", "ed25519"},
                         {"private_key", "-----BEGIN OPENSSH PRIVATE KEY-----"},
                         {"public_key", "ssh-ed25519 A"}}));
  auto closed = openSelected();
  auto* area = need<QPlainTextEdit>("item_ssh_priv_field");
  auto* field = qobject_cast<TextArea*>(area->parentWidget());
  ASSERT_NE(field, nullptr);
  EXPECT_FALSE(area->isVisible());
  EXPECT_EQ(field->eyeButton()->toolTip(), "显示");
  EXPECT_EQ(area->accessibleName(), "私钥 (OpenSSH PEM)");
  field->eyeButton()->click();
  settle();
  EXPECT_TRUE(area->isVisible());
  EXPECT_EQ(area->toPlainText(), "-----BEGIN OPENSSH PRIVATE KEY-----");
  EXPECT_EQ(field->eyeButton()->toolTip(), "隐藏");
}

TEST_F(ItemSheet, PassKeysAndOAuthCredentialsEditTheirTitle) {
  VaultController& c = account();
  const json passkey =
      json::parse(R"({"kind":"passkey","title":"Site","tags":["x"],"rp_id":"example.com","rp_name":"Ex",
    "user_handle":"h","user_name":"me","credential_id":"c","private_key_pkcs8":"k","sign_count":7})");
  runTask(c.putItem(passkey));
  auto closed = openSelected();
  for (int i = 0; i < need<ChipRow>("item_kind_chips")->count(); ++i) {
    EXPECT_FALSE(need<ChipRow>("item_kind_chips")->chip(i)->isChecked());
  }
  EXPECT_FALSE(need<QPlainTextEdit>("item_markdown_field")->isVisible());
  EXPECT_TRUE(need<QLineEdit>("item_tags_field")->isVisible());
  type("item_title_field", "Site 2");
  type("item_tags_field", "x, y");
  save();
  ASSERT_TRUE(closed->done()) << errorText().toStdString();
  json expected = passkey;
  expected["title"] = "Site 2";
  expected["tags"] = {"x", "y"};
  EXPECT_EQ(stored(), expected);
}

TEST_F(ItemSheet, APastedAuthenticatorLinkIsStoredAsItsSecret) {
  account();
  auto closed = open();
  chooseKind("login");
  type("item_title_field", "Example");
  type("item_totp_field", "  not-a-link otpauth ");
  // Only text that starts with "otpauth" is read as a link.
  type("item_totp_field", " OTPAUTH://totp/Example:me?secret=JBSWY3DPEHPK3PXP&digits=8&period=60&algorithm=SHA256 ");
  save();
  ASSERT_TRUE(closed->done()) << errorText().toStdString();
  EXPECT_EQ(stored()["totp"]["secret_b32"], "JBSWY3DPEHPK3PXP");
  EXPECT_EQ(stored()["totp"]["digits"], 8);
  EXPECT_EQ(stored()["totp"]["period"], 60);
  EXPECT_EQ(stored()["totp"]["algorithm"], "SHA256");

  // A broken link is refused in the sheet, with the reader's words.
  auto again = open();
  chooseKind("login");
  type("item_title_field", "Broken");
  type("item_totp_field", "otpauth://totp/x?issuer=none");
  save();
  EXPECT_FALSE(again->done());
  EXPECT_FALSE(errorText().isEmpty());
  EXPECT_EQ(need<QPushButton>("item_save_button")->text(), "加密保存");
  EXPECT_TRUE(need<QPushButton>("item_save_button")->isEnabled());
  EXPECT_EQ(controller->allItems().size(), 1);
}

// An authenticator export of two accounts, as the migration link carries it
// (protobuf, base64, then percent-encoded).
QString migrationLink() {
  const auto field = [](int number, const QByteArray& bytes) {
    return QByteArray(1, static_cast<char>(number << 3 | 2)) + QByteArray(1, static_cast<char>(bytes.size())) + bytes;
  };
  const auto varint = [](int number, int value) {
    return QByteArray(1, static_cast<char>(number << 3)) + QByteArray(1, static_cast<char>(value));
  };
  const auto account = [&](const QByteArray& secret, const char* name, const char* issuer) {
    return field(1, secret) + field(2, name) + field(3, issuer) + varint(4, 1) + varint(5, 1) + varint(6, 2);
  };
  const QByteArray payload =
      field(1, account(QByteArray::fromHex("48656c6c6f21deadbeef"), "first@example.com", "First")) +
      field(1, account(QByteArray("secondsecret"), "second@example.com", "Second")) + varint(2, 1);
  return QStringLiteral("otpauth-migration://offline?data=") +
         QString::fromLatin1(payload.toBase64().toPercentEncoding());
}

TEST_F(ItemSheet, AScanFillsTheSecretAndOnlyBlankFields) {
  account();
  const auto scan = [&](const QString& text) {
    click("item_scan_button");
    ASSERT_NE(sheet("qr_scanner_sheet"), nullptr);
    type("qr_paste_field", text);
    click("qr_confirm_btn");
    settle();
    EXPECT_EQ(sheet("qr_scanner_sheet"), nullptr);
  };

  auto closed = open();
  chooseKind("login");
  scan(migrationLink());
  EXPECT_EQ(need<QLineEdit>("item_totp_field")->text(), "JBSWY3DPEHPK3PXP");
  EXPECT_EQ(need<QLineEdit>("item_username_field")->text(), "first@example.com");
  EXPECT_FALSE(need<QLineEdit>("item_title_field")->text().isEmpty());
  save();
  ASSERT_TRUE(closed->done()) << errorText().toStdString();
  EXPECT_EQ(stored()["totp"]["secret_b32"], "JBSWY3DPEHPK3PXP");
  EXPECT_EQ(stored()["totp"]["issuer"], "First");
  EXPECT_EQ(stored()["totp"]["account"], "first@example.com");

  // Typed values stay; the link's settings replace the form's.
  auto again = open();
  chooseKind("login");
  type("item_title_field", "Mine");
  type("item_username_field", "typed");
  scan("otpauth://totp/Site:me?secret=KRSXG5CTMVRXEZLU&issuer=Site&digits=8&period=45&algorithm=SHA512");
  EXPECT_EQ(need<QLineEdit>("item_title_field")->text(), "Mine");
  EXPECT_EQ(need<QLineEdit>("item_username_field")->text(), "typed");
  save();
  ASSERT_TRUE(again->done()) << errorText().toStdString();
  EXPECT_EQ(stored()["totp"], json::parse(R"({"secret_b32":"KRSXG5CTMVRXEZLU","digits":8,"period":45,
                                             "algorithm":"SHA512","issuer":"Site","account":"me"})"));

  // A text the reader refuses shows its words in the sheet.
  auto broken = open();
  chooseKind("login");
  scan("otpauth://hotp/x?secret=");
  EXPECT_FALSE(errorText().isEmpty());
  EXPECT_TRUE(need<QLineEdit>("item_totp_field")->text().isEmpty());
}

TEST_F(ItemSheet, SavingDisablesBothButtonsUntilTheSheetCloses) {
  VaultController& c = account();
  auto closed = open();
  type("item_title_field", "k");
  std::optional<QString> label;
  bool anyEnabled = true;
  QObject::connect(&c, &VaultController::changed, window.get(), [&] {
    if (label) return;
    if (auto* b = find<QPushButton>("item_save_button")) {
      label = b->text();
      anyEnabled = need<QPushButton>("item_cancel_button")->isEnabled() || b->isEnabled();
    }
  });
  save();
  EXPECT_EQ(label.value_or(""), "加密保存中...");
  EXPECT_FALSE(anyEnabled);
  EXPECT_TRUE(closed->done());
}

TEST_F(ItemSheet, GeneratedPasswordsAreLabelledWithTheAddress) {
  VaultController& c = account();
  auto closed = open();
  chooseKind("login");
  const std::pair<const char*, const char*> cases[] = {{"  https://example.com/login  ", "https://example.com/login"},
                                                       {"   ", "login"}};
  for (const auto& [uri, purpose] : cases) {
    type("item_uri_field", uri);
    click("item_generate_button");
    // The draft the core kept for the password now in the field.
    const QString password = need<QLineEdit>("item_password_field")->text();
    ASSERT_FALSE(password.isEmpty());
    const auto drafts = c.generatorDrafts();
    const auto draft = std::find_if(drafts.begin(), drafts.end(),
                                    [&](const GeneratorDraft& d) { return d.generatedPassword == password; });
    ASSERT_NE(draft, drafts.end());
    EXPECT_EQ(draft->domain, purpose);
  }
}

TEST_F(ItemSheet, EscAndTheScrimAskBeforeDiscardingTypedText) {
  account();
  // Untouched: Esc closes at once.
  auto untouched = open();
  QTest::keyClick(sheet("item_sheet"), Qt::Key_Escape);
  settle();
  EXPECT_TRUE(untouched->done());

  auto edited = open();
  type("item_title_field", "draft");
  const auto answer = [&](const char* button) {
    auto* dialog = find<ActionDialog>("confirm_dialog");
    ASSERT_NE(dialog, nullptr);
    for (auto* b : dialog->findChildren<QPushButton*>()) {
      if (b->text() == QString::fromUtf8(button)) b->click();
    }
    settle();
  };
  QTest::keyClick(sheet("item_sheet"), Qt::Key_Escape);
  settle();
  answer("继续编辑");
  EXPECT_FALSE(edited->done());
  EXPECT_EQ(need<QLineEdit>("item_title_field")->text(), "draft");

  // A click on the scrim asks the same.
  QTest::mouseClick(sheet("item_sheet"), Qt::LeftButton, {}, QPoint(3, 3));
  settle();
  answer("放弃更改");
  EXPECT_TRUE(edited->done());

  // The close button does not ask.
  auto closing = open();
  type("item_title_field", "draft");
  click("item_sheet_close_button");
  EXPECT_TRUE(closing->done());
  EXPECT_EQ(find<ActionDialog>("confirm_dialog"), nullptr);
}

}  // namespace
}  // namespace gorv::app
