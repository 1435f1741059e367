#pragma once

// The item sheet's form as plain values, and the translation between it and
// an item payload: the form's starting values read from a stored payload, the
// payload of a new item, and the payload of an edited one. Pure functions, no
// widgets, so every rule is table-tested without an application object.

#include <QString>
#include <QStringList>

#include <optional>

#include <nlohmann/json.hpp>

namespace gorv::app {

// What the sheet holds at the moment it saves. Texts are the fields as typed;
// the builder trims where a key asks for it.
struct ItemForm {
  QString kind = QStringLiteral("api_secret");

  QString title;
  QString tags;
  QString username;
  QString password;
  QString uri;
  QString totp;
  QString notes;
  QString apiValue;
  QString envVar;
  QString hosts;
  QString repo;
  QString project;
  QString envEntries;
  QString sshPub;
  QString sshPriv;
  QString sshPass;
  QString markdown;

  // TOTP settings without a field of their own (a scan or the stored item
  // sets them).
  int totpDigits = 6;
  int totpPeriod = 30;
  QString totpAlgorithm = QStringLiteral("SHA1");
  std::optional<QString> totpIssuer;
  std::optional<QString> totpAccount;

  // Drop-down choices.
  QString env = QStringLiteral("dev");
  QString riskTier = QStringLiteral("medium");
  QString policyAction = QStringLiteral("allow");
  QString sshAlgorithm = QStringLiteral("ed25519");

  bool operator==(const ItemForm&) const = default;
};

// The form's starting values for an item (an empty object for a new one).
// Every field is filled whatever the kind, so switching the kind of a new
// item keeps what was typed.
ItemForm itemFormFromPayload(const nlohmann::json& payload);

// The text split at every ",", each part trimmed, empty parts dropped,
// duplicates kept.
QStringList splitCsv(const QString& text);

// An environment-variable name made from a title: upper case, every run of
// characters other than A-Z and 0-9 replaced by one "_".
QString envVarNameFromTitle(const QString& title);

// KEY=VALUE lines into bundle entries; blank lines, "#" comments and lines
// without a key are skipped. A key ending in LEVEL or PORT is not secret.
nlohmann::ordered_json parseEnvEntries(const QString& text);

// The payload of a new item of form.kind.
nlohmann::ordered_json buildItemPayload(const ItemForm& form);

// The payload of an edited item: the stored payload with only the keys the
// form represents written over, so what the form does not show (further
// addresses and rules, rotation history, injection settings, entry flags,
// custom fields, keys of kinds without a form) survives the edit.
nlohmann::ordered_json mergeItemPayload(const nlohmann::json& stored, const ItemForm& form);

// True when the text, trimmed, starts with "otpauth" in any ASCII letter
// case: an authenticator link (or migration link) rather than a bare secret.
bool isOtpAuthText(const QString& text);

// Takes an authenticator entry's secret and settings into the form (missing
// values fall back to the defaults).
void applyTotpEntry(ItemForm& form, const nlohmann::json& entry);

// What a scan does: applyTotpEntry, then the entry's title and account fill
// the title and username fields when those are blank.
void applyScannedTotpEntry(ItemForm& form, const nlohmann::json& entry);

}  // namespace gorv::app
