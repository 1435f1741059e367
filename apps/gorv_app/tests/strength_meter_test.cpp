// The strength meter against a strength check whose answers the test
// releases in any order: the latest request wins, an emptied field hides the
// meter at once, and what the panel shows for a report.

#include <gtest/gtest.h>

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <coroutine>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "screens/password_strength_meter.h"
#include "support/screen_support.h"
#include "theme/gorv_theme.h"
#include "widgets/labels.h"

namespace gorv::app {
namespace {

// A coroutine suspension the test resumes by hand.
struct Gate {
  // Room for one waiter only, which is enough because each Call has its own gate and waits on it
  // once.
  std::coroutine_handle<> waiter;
  void open() {
    // The handle is taken out before it is resumed, so opening a gate again does nothing. The
    // HeldChecks destructor relies on this when it opens the gates of calls already answered.
    auto h = std::exchange(waiter, {});
    if (h) h.resume();
  }
  auto wait() {
    struct Awaiter {
      Gate* gate;
      // Always suspends, so an open() that comes before the wait is lost. A check must already be
      // waiting when the test answers it.
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<> h) { gate->waiter = h; }
      void await_resume() const noexcept {}
    };
    return Awaiter{this};
  }
};

// The fixed length 12 and the fixed crack time reappear in the label texts the tests expect.
// `meets` defaults to true, which keeps the policy line out of the way.
PasswordStrengthInfo report(std::int64_t score, const QString& label, bool meets = true) {
  PasswordStrengthInfo r;
  r.score = score;
  r.label = label;
  r.charCount = 12;
  r.crackTimeDisplay = QStringLiteral("3 年");
  r.meetsMasterPolicy = meets;
  return r;
}

// Every check waits until the test answers it.
class HeldChecks {
 public:
  struct Call {
    QString password;
    std::optional<QString> email;
    Gate gate;
    // Still empty when the gate opens means the check failed: _held() then throws. fail() and the
    // destructor both work this way.
    std::optional<PasswordStrengthInfo> answer;
  };

  // Checks never answered fail now, so no suspended check outlives the test.
  ~HeldChecks() {
    for (auto& call : calls) call->gate.open();
  }

  PasswordStrengthMeter::StrengthCheck check() {
    // The returned function keeps a pointer to this object, so HeldChecks must outlive every meter
    // that was given it.
    return [this](QString password, std::optional<QString> email) {
      // Calls are stored in the order they are made, so index i in answer() and fail() is the i-th
      // request, counted from 0.
      calls.push_back(std::make_unique<Call>());
      calls.back()->password = password;
      calls.back()->email = email;
      return _held(calls.back().get());
    };
  }
  void answer(size_t i, PasswordStrengthInfo r) {
    // The answer must be in place before the gate opens, because open() resumes _held() at once
    // and it reads the answer straight away.
    calls.at(i)->answer = std::move(r);
    calls.at(i)->gate.open();
  }
  void fail(size_t i) { calls.at(i)->gate.open(); }

  // Held by pointer so that a Call keeps its address when the vector grows; suspended checks hold
  // that address.
  std::vector<std::unique_ptr<Call>> calls;

 private:
  static QCoro::Task<PasswordStrengthInfo> _held(Call* call) {
    co_await call->gate.wait();
    if (!call->answer) throw std::runtime_error("strength check failed");
    co_return *call->answer;
  }
};

class StrengthMeterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.resize(420, 200);
    auto* layout = new QVBoxLayout(&host);
    // The host owns the meter as its parent, so the fixture never deletes it.
    meter = new PasswordStrengthMeter(checks.check(), policyLine, &host);
    layout->addWidget(meter);
    layout->addStretch(1);
    QObject::connect(meter, &PasswordStrengthMeter::reportChanged,
                     [this](const std::optional<PasswordStrengthInfo>& r) { delivered.push_back(r); });
    // isVisible() is true only if the ancestors are shown too. Without this the visibility checks
    // would always read false.
    host.show();
  }

  QString level() const { return meter->findChild<QLabel*>(QStringLiteral("password_strength_level"))->text(); }
  QLabel* advice() const { return meter->findChild<QLabel*>(QStringLiteral("password_strength_advice")); }
  bool visible() const { return meter->isVisible(); }

  bool policyLine = true;
  // Declared before `host`, so it is destroyed after it: the meter is gone before the checks still
  // waiting are released.
  HeldChecks checks;
  QWidget host;
  PasswordStrengthMeter* meter = nullptr;
  // Every reported change in order; nullopt stands for a report that was withdrawn.
  std::vector<std::optional<PasswordStrengthInfo>> delivered;
};

TEST_F(StrengthMeterTest, OnlyTheAnswerToTheLatestRequestCounts) {
  meter->setInputs(QStringLiteral("a"));
  meter->setInputs(QStringLiteral("ab"));
  meter->setInputs(QStringLiteral("abc"));
  ASSERT_EQ(checks.calls.size(), 3u);
  EXPECT_EQ(checks.calls[2]->password, "abc");
  EXPECT_FALSE(visible()) << "no report yet";

  // The newest request is answered first. Answers 1 and 0 then arrive late and must change neither
  // the text nor the number of deliveries.
  checks.answer(2, report(3, QStringLiteral("强")));
  checks.answer(1, report(1, QStringLiteral("弱")));
  checks.answer(0, report(0, QStringLiteral("极弱")));
  EXPECT_TRUE(visible());
  // The 3 comes from the score and the 12 from the report's charCount, not from the three
  // characters typed.
  EXPECT_EQ(level(), QStringLiteral("密码强度：强 (3/4 · 12 位)"));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]->label, QStringLiteral("强"));
  EXPECT_EQ(meter->latestReport()->score, 3);
}

TEST_F(StrengthMeterTest, EmptyingTheFieldHidesAtOnceAndDropsThePendingAnswer) {
  meter->setInputs(QStringLiteral("first"));
  checks.answer(0, report(2, QStringLiteral("一般")));
  ASSERT_TRUE(visible());
  meter->setInputs(QStringLiteral("second"));
  meter->setInputs(QString());
  EXPECT_FALSE(visible());
  // One delivery for the first report and one nullopt for the emptied field; the request for
  // "second" has delivered nothing.
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1], std::nullopt);
  EXPECT_EQ(meter->latestReport(), std::nullopt);

  // Call 1 is "second", still waiting when the field was emptied. Its late answer must neither
  // show the meter nor send a third report.
  checks.answer(1, report(4, QStringLiteral("极强")));
  EXPECT_FALSE(visible());
  EXPECT_EQ(delivered.size(), 2u);
}

TEST_F(StrengthMeterTest, RequestsFollowChangesOfEitherInput) {
  meter->setInputs(QStringLiteral("pw"), QStringLiteral("a@b.c"));
  meter->setInputs(QStringLiteral("pw"), QStringLiteral("a@b.c"));
  ASSERT_EQ(checks.calls.size(), 1u) << "an unchanged pair sends nothing";
  meter->setInputs(QStringLiteral("pw"), QStringLiteral("other@b.c"));
  ASSERT_EQ(checks.calls.size(), 2u);
  EXPECT_EQ(checks.calls[1]->password, "pw");
  EXPECT_EQ(checks.calls[1]->email, QStringLiteral("other@b.c"));
  // Clearing the email counts as a change, so a third request goes out, and the empty string
  // reaches the check as nullopt.
  meter->setInputs(QStringLiteral("pw"), QString());
  ASSERT_EQ(checks.calls.size(), 3u);
  EXPECT_EQ(checks.calls[2]->email, std::nullopt);
}

TEST_F(StrengthMeterTest, CreatedEmptyWaitsCreatedFilledEvaluatesAtOnce) {
  // An email without a password starts no check, and with no earlier report there is nothing to
  // withdraw.
  meter->setInputs(QString(), QStringLiteral("a@b.c"));
  EXPECT_TRUE(checks.calls.empty());
  EXPECT_TRUE(delivered.empty());

  // Lives on the stack although it has a parent: it is destroyed before the host and leaves the
  // host's child list, so it is not deleted twice.
  PasswordStrengthMeter filled(checks.check(), true, &host);
  filled.setInputs(QStringLiteral("recreated"));
  ASSERT_EQ(checks.calls.size(), 1u);
  EXPECT_EQ(checks.calls[0]->password, "recreated");
}

TEST_F(StrengthMeterTest, AFailedCheckKeepsThePreviousReport) {
  meter->setInputs(QStringLiteral("one"));
  checks.answer(0, report(2, QStringLiteral("一般")));
  meter->setInputs(QStringLiteral("two"));
  // The check throws. The first report stays on show and no delivery is added, not even a nullopt.
  checks.fail(1);
  EXPECT_TRUE(visible());
  EXPECT_EQ(level(), QStringLiteral("密码强度：一般 (2/4 · 12 位)"));
  EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(StrengthMeterTest, BarsLightTheScoreInTheLevelColour) {
  struct Case {
    std::int64_t score;
    // In the cases below this is the score kept within 1 to 4: 0 and -3 both light one bar, 4
    // lights all four.
    int lit;
    const char* colour;
  };
  // Scores outside 0..4 from a misbehaving core still light one to four bars.
  const Case cases[] = {{0, 1, "#b42318"}, {1, 1, "#b42318"}, {2, 2, "#b54708"},
                        {3, 3, "#1d4ed8"}, {4, 4, "#067647"}, {-3, 1, "#b42318"}};
  test::ThemeScope light(GorvTheme::light());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.score);
    // The text must differ in each round (pw0, pw1 and so on), since an unchanged input would send
    // no request to answer.
    meter->setInputs(QStringLiteral("pw%1").arg(i));
    checks.answer(checks.calls.size() - 1, report(c.score, QStringLiteral("x")));
    // Lets pending layout and paint work finish before the picture is taken.
    test::flushEvents();
    const QImage picture = meter->grab().toImage();
    for (int b = 0; b < 4; ++b) {
      auto* bar = meter->findChild<QFrame*>(QStringLiteral("password_strength_bar_%1").arg(b));
      // The grabbed image is in device pixels: at a ratio of 2, the centre (50, 4) is read at
      // pixel (100, 8).
      const QPoint centre = bar->geometry().center() * meter->devicePixelRatioF();
      const QColor seen = picture.pixelColor(centre);
      // Bars count from 0, so with two lit, bars 0 and 1 have the level colour and bars 2 and 3
      // the border colour.
      const QColor expected = b < c.lit ? QColor(c.colour) : GorvTheme::colors(ThemeBrightness::Light).border;
      EXPECT_EQ(seen.name(), expected.name()) << "bar " << b;
    }
    const QColor levelColour = meter->findChild<QLabel*>(QStringLiteral("password_strength_level"))
                                   ->palette().color(QPalette::WindowText);
    EXPECT_EQ(levelColour.name(), QString::fromLatin1(c.colour));
  }
}

TEST_F(StrengthMeterTest, CrackTimeShowsOnlyWhenTheCoreGaveOne) {
  meter->setInputs(QStringLiteral("pw"));
  checks.answer(0, report(3, QStringLiteral("强")));
  auto* crack = meter->findChild<QLabel*>(QStringLiteral("password_strength_crack_time"));
  EXPECT_TRUE(crack->isVisible());
  EXPECT_EQ(crack->text(), QStringLiteral("离线破解耗时：3 年"));

  PasswordStrengthInfo none = report(3, QStringLiteral("强"));
  // The only difference from the first report, so the label can be hidden for no other reason.
  none.crackTimeDisplay.clear();
  meter->setInputs(QStringLiteral("pw2"));
  checks.answer(1, none);
  EXPECT_FALSE(crack->isVisible());
}

TEST(StrengthMeterAdvice, PolicyWarningWarningOrFirstSuggestion) {
  const QString policy = QStringLiteral("主密码至少需要 8 位字符且强度达到「一般」及以上（建议混合随机词组与符号）");
  struct Case {
    const char* name;
    bool policyLine;
    // Matters only together with `policyLine`: the policy text appears when the line is on and
    // this is false, and it then wins over the warning.
    bool meets;
    // nullopt lets the first suggestion through, while an empty string counts as a warning given:
    // no suggestion is shown and the line stays hidden.
    std::optional<QString> warning;
    QStringList suggestions;
    QString expected;  // empty: no advice line
  };
  const Case cases[] = {
      {"policy missed, line on", true, false, QStringLiteral("常见密码"), {QStringLiteral("加长")}, policy},
      {"policy met: the warning", true, true, QStringLiteral("常见密码"), {QStringLiteral("加长")},
       QStringLiteral("常见密码")},
      {"no warning: first suggestion", true, true, std::nullopt,
       {QStringLiteral("加长"), QStringLiteral("加符号")}, QStringLiteral("加长")},
      {"line off never warns of the policy", false, false, QStringLiteral("常见密码"), {}, QStringLiteral("常见密码")},
      {"line off, suggestion", false, false, std::nullopt, {QStringLiteral("加长")}, QStringLiteral("加长")},
      {"nothing to say", false, false, std::nullopt, {}, QString()},
      {"empty warning shows nothing", true, true, QString(), {QStringLiteral("加长")}, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldChecks checks;
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    // `policyLine` is fixed at construction, so each case builds its own meter.
    auto* meter = new PasswordStrengthMeter(checks.check(), c.policyLine, &host);
    layout->addWidget(meter);
    host.show();
    meter->setInputs(QStringLiteral("pw"));
    PasswordStrengthInfo r = report(2, QStringLiteral("一般"), c.meets);
    r.warning = c.warning;
    r.suggestions = c.suggestions;
    checks.answer(0, r);
    auto* advice = meter->findChild<QLabel*>(QStringLiteral("password_strength_advice"));
    EXPECT_EQ(advice->isVisible(), !c.expected.isEmpty());
    if (!c.expected.isEmpty()) {
      EXPECT_EQ(advice->text(), c.expected);
    }
    // Plain text keeps any markup in the core's wording from being rendered.
    EXPECT_EQ(advice->textFormat(), Qt::PlainText);
  }
}

}  // namespace
}  // namespace gorv::app
