/*
 * Exercises the protector through real key files in a temporary folder and, where one can be
 * started privately, a real Secret Service. A fake scheduler drives the opening tasks until they
 * report that they are done. The Secret Service tests run in two processes: the parent prepares an
 * environment and starts the same test again with a flag, and the child, seeing the flag, does the
 * checks. The parent then judges the child by its exit code and output.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qt6keychain/keychain.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/fake_scheduler.h"
#include "lumvane/protection/data_protector.h"
#include "lumvane/protection/local_data_protector.h"

namespace lumvane {
namespace {

// Hex digits only, so isPlainHexKey() takes it for a plain key. The tests also search error texts
// for it to catch a leak.
const std::string kKey = "0123456789ABCDEF0123456789ABCDEF";
const QString kPrivateSessionFlag = QStringLiteral("--private-secret-service");

mode_t modeOf(const QString& path) {
  // lstat() looks at a link itself rather than its target. The mask drops the file type, so a
  // regular file's 0100600 compares as 0600.
  struct stat status {};
  EXPECT_EQ(::lstat(path.toLocal8Bit().constData(), &status), 0) << path.toStdString();
  return status.st_mode & 0777;
}

class LocalDataProtectorTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a folder.
  void SetUp() override { ASSERT_TRUE(home_.isValid()); }

  // The parent folders do not exist at first, so opening a protector has to make the whole path.
  [[nodiscard]] QString keyFolder() const { return home_.filePath("config/app/key-protection"); }
  [[nodiscard]] QString keyFile() const {
    return QDir(keyFolder()).filePath(LocalDataProtector::kKeyFileName);
  }

  // A protector that keeps its wrapping key in a file only.
  [[nodiscard]] LocalDataProtector fileProtector(const QString& folder) const {
    // The empty service name makes findKeys() skip the Secret Service. The object must be returned
    // as an unnamed temporary: the class can be neither copied nor moved, so returning a named
    // local would not compile.
    return LocalDataProtector(LocalDataProtector::Options{folder, {}});
  }

  // Gives the outcome of open(), null on success. The task stays in this frame until its result is
  // taken, since the scheduler's condition refers to it.
  common::QxErrorPtr openNow(DataProtector& protector) {
    auto task = protector.open();
    EXPECT_TRUE(scheduler_.runUntil([&task] { return task.done(); }));
    return task.takeResult();
  }

  static void expectNoSecretIn(const common::QxErrorPtr& error, const std::string& stored) {
    ASSERT_TRUE(error);
    const std::string text = error->format() + error->stackTraceString();
    EXPECT_EQ(text.find(kKey), std::string::npos) << text;
    // Skips the four characters of the prefix, so the search is for the sealed bytes alone; an
    // error may well name the prefix.
    EXPECT_EQ(text.find(stored.substr(4)), std::string::npos) << text;
  }

  common::FakeScheduler scheduler_;
  QTemporaryDir home_;
};

TEST(PlainHexKeyTest, tellsPlainKeysFromProtectedTexts) {
  // An empty text counts as plain, and both letter cases do. One character outside the hex digits
  // is enough to refuse a text: the space in "0123 ", the x in "0x12", the G in "ABCDEFG".
  const std::vector<std::pair<std::string, bool>> cases = {
      {kKey, true},        {"0123456789abcdef", true}, {"", true},
      {"p1f:AAAA", false}, {"0123 ", false},           {"0x12", false},
      {"ABCDEFG", false}};
  for (const auto& [text, plain] : cases) {
    EXPECT_EQ(isPlainHexKey(text), plain) << text;
  }
}

TEST(LocalDataProtectorDefaultsTest, keepTheKeyAwayFromTheDatabaseFolder) {
  // Test mode makes QStandardPaths answer with locations apart from the user's own. It is switched
  // off before the first fatal check, which would otherwise leave it on for later tests.
  QStandardPaths::setTestModeEnabled(true);
  const auto options = LocalDataProtector::defaultOptions();
  const QString data =
      QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
  QStandardPaths::setTestModeEnabled(false);
  const QString folder = QDir::cleanPath(options.keyFolder);
  ASSERT_FALSE(folder.isEmpty());
  EXPECT_NE(folder, data);
  // The added slash limits this to folders inside: a neighbour such as "/x/app-keys" starts with
  // "/x/app" but is not within it.
  EXPECT_FALSE(folder.startsWith(data + "/")) << folder.toStdString();
  EXPECT_FALSE(options.keychainService.isEmpty());
}

TEST_F(LocalDataProtectorTest, roundTripsAndNeverShowsTheSecret) {
  auto protector = fileProtector(keyFolder());
  ASSERT_EQ(openNow(protector), nullptr);
  EXPECT_FALSE(protector.usesKeychain());
  // Covers a usual key, a short one, an empty text, and bytes beyond ASCII with a line end, as
  // sealing must not depend on the content being hex.
  const std::vector<std::string> plains = {kKey, "00ff00ff", "", "\xc3\xa9\n"};
  for (const auto& plain : plains) {
    auto [stored, error] = protector.protect(plain);
    ASSERT_EQ(error, nullptr);
    EXPECT_TRUE(stored->starts_with(LocalDataProtector::kFilePrefix));
    EXPECT_FALSE(isPlainHexKey(*stored));
    // An empty string is found at position 0 of every text, so the search would fail for it.
    if (!plain.empty()) {
      EXPECT_EQ(stored->find(plain), std::string::npos);
    }
    // The random nonce must make two sealings of one text differ, even for the empty text, which
    // leaves only nonce and tag.
    EXPECT_NE(*stored, protector.protect(plain).value()) << "a nonce is used twice";
    auto [back, backError] = protector.unprotect(*stored);
    ASSERT_EQ(backError, nullptr);
    EXPECT_EQ(*back, plain);
  }
}

TEST_F(LocalDataProtectorTest, nothingIsProtectedBeforeOpen) {
  // Both calls are refused by the stage check before a key is looked for, and neither may make a
  // key file.
  auto protector = fileProtector(keyFolder());
  EXPECT_FALSE(protector.protect(kKey).ok());
  EXPECT_FALSE(protector.unprotect("p1f:AAAA").ok());
  EXPECT_FALSE(QFile::exists(keyFile()));
}

TEST_F(LocalDataProtectorTest, alteredOrForeignTextsFailWithoutShowingTheKey) {
  auto protector = fileProtector(keyFolder());
  ASSERT_EQ(openNow(protector), nullptr);
  const std::string stored = protector.protect(kKey).value();

  std::string flipped = stored;
  // After the four prefix characters, the 12-byte nonce fills the next 16, so index 10 changes the
  // nonce. Choosing between two letters makes sure that the character really changes.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  std::string renamed = stored;
  renamed[2] = 'k';  // the same bytes presented as sealed under the Secret Service's key
  std::string otherVersion = stored;
  // "p2f:" matches neither prefix and is refused as an unknown form.
  otherVersion[1] = '2';
  // The sealed 32 characters make 60 bytes, or 80 Base64 characters. Cutting or adding four shifts
  // the end by three bytes, so the wrong 16 bytes are taken for the tag. "!!" is outside the
  // Base64 alphabet, and the last two texts decode to 0 and 3 bytes, below the least length of 28.
  const std::vector<std::string> altered = {
      flipped,         renamed,
      otherVersion,    stored.substr(0, stored.size() - 4),
      stored + "AAAA", stored.substr(0, 4) + "!!" + stored.substr(6),
      "p1f:",          "p1f:AAAA"};
  for (const auto& text : altered) {
    auto [plain, error] = protector.unprotect(text);
    EXPECT_FALSE(plain) << text;
    expectNoSecretIn(error, stored);
  }

  // Another user's wrapping key never yields a key, right or wrong.
  auto foreign = fileProtector(home_.filePath("other-user"));
  ASSERT_EQ(openNow(foreign), nullptr);
  // The prefix and layout are right here, so it is the tag that fails under the other folder's
  // key.
  auto [plain, error] = foreign.unprotect(stored);
  EXPECT_FALSE(plain);
  expectNoSecretIn(error, stored);
}

TEST_F(LocalDataProtectorTest, keyFileIsMadeOnceOwnerOnlyAndReused) {
  std::string stored;
  {
    // The first protector ends with this block, so the second one below can get the key only from
    // the file.
    auto first = fileProtector(keyFolder());
    ASSERT_EQ(openNow(first), nullptr);
    stored = first.protect(kKey).value();
  }
  EXPECT_EQ(modeOf(keyFolder()), 0700u);
  EXPECT_EQ(modeOf(keyFile()), 0600u);
  QFile file(keyFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  file.close();
  // The file holds the bare key, with no header or line end.
  EXPECT_EQ(bytes.size(), 32);
  // Hidden entries are listed too, or a leftover whose name starts with a dot would go unnoticed.
  EXPECT_EQ(QDir(keyFolder()).entryList(QDir::Files | QDir::Hidden).size(), 1)
      << "a temporary file was left behind";

  auto second = fileProtector(keyFolder());
  ASSERT_EQ(openNow(second), nullptr);
  EXPECT_EQ(second.unprotect(stored).value(), kKey);
  // Reads the file again after the second opening, which must have left the bytes as they were.
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), bytes);
}

// A lost wrapping key is never replaced by one that cannot read what the old one sealed: reading
// names the missing key; only open(), for a new text, makes a key again.
TEST_F(LocalDataProtectorTest, aLostKeyFileIsNamedAndOnlyOpenMakesANewOne) {
  struct Case {
    const char* name;
    // Returns whether the loss worked, so that a case whose set-up failed is not taken for a
    // result.
    std::function<bool()> lose;
  };
  // With the file gone, loadFileKey() still prepares the folder and then finds no key; with the
  // folder gone, it skips that step, so reading makes no folder either.
  const std::vector<Case> cases = {
      {"file removed", [this] { return QFile::remove(keyFile()); }},
      {"folder removed", [this] { return QDir(keyFolder()).removeRecursively(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stored;
    {
      auto first = fileProtector(keyFolder());
      ASSERT_EQ(openNow(first), nullptr);
      stored = first.protect(kKey).value();
    }
    ASSERT_TRUE(c.lose());

    auto reader = fileProtector(keyFolder());
    auto opening = reader.openExisting();
    ASSERT_TRUE(scheduler_.runUntil([&opening] { return opening.done(); }));
    // A missing file is no error at this point; it shows when a text that needs it is read.
    ASSERT_EQ(opening.takeResult(), nullptr);
    auto [plain, error] = reader.unprotect(stored);
    EXPECT_FALSE(plain);
    // The type of the error is what tells a lost key from other failures, so it is checked before
    // the place it names.
    const auto* lost = dynamic_cast<const MissingWrappingKeyError*>(error.get());
    ASSERT_NE(lost, nullptr) << (error ? error->format() : "no error");
    EXPECT_EQ(lost->keyPlace(), "the file " + keyFile().toStdString());
    expectNoSecretIn(error, stored);
    EXPECT_FALSE(reader.protect(kKey).ok()) << "nothing to protect with yet";
    EXPECT_FALSE(QFile::exists(keyFile())) << "a new key took the lost one's place";

    // The same protector goes on from the found stage to the ready stage and makes its key now.
    ASSERT_EQ(openNow(reader), nullptr);
    EXPECT_TRUE(QFile::exists(keyFile()));
    const auto [again, againError] = reader.unprotect(stored);
    EXPECT_FALSE(again);
    // A key exists again, so the old text now fails its integrity check instead of naming a
    // missing key.
    EXPECT_EQ(dynamic_cast<const MissingWrappingKeyError*>(againError.get()), nullptr)
        << "sealed under another key now";
    EXPECT_EQ(reader.unprotect(reader.protect(kKey).value()).value(), kKey);
    // Lets the next case start without the key made in this one.
    ASSERT_TRUE(QDir(keyFolder()).removeRecursively());
  }
}

TEST_F(LocalDataProtectorTest, folderOpenToOthersIsClosed) {
  ASSERT_TRUE(QDir().mkpath(keyFolder()));
  // The mode is set outright, because the one mkpath() gives depends on the process's umask.
  ASSERT_EQ(::chmod(keyFolder().toLocal8Bit().constData(), 0755), 0);
  auto protector = fileProtector(keyFolder());
  ASSERT_EQ(openNow(protector), nullptr);
  EXPECT_EQ(modeOf(keyFolder()), 0700u);
}

TEST_F(LocalDataProtectorTest, unusableKeyFileFailsCleanly) {
  struct Case {
    const char* name;
    QByteArray content;
    mode_t mode;
  };
  // The lengths lie on both sides of the 32 bytes that a key has. The last case has the right
  // length, so only its mode can be the reason for refusal.
  const std::vector<Case> cases = {{"short", QByteArray(5, 'x'), 0600},
                                   {"long", QByteArray(33, 'x'), 0600},
                                   {"empty", QByteArray(), 0600},
                                   {"readable by others", QByteArray(32, 'x'), 0644}};
  for (const auto& testCase : cases) {
    ASSERT_TRUE(QDir().mkpath(keyFolder()));
    QFile file(keyFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(testCase.content);
    file.close();
    // Set after writing, since a newly created file gets its mode through the umask.
    ASSERT_EQ(::chmod(keyFile().toLocal8Bit().constData(), testCase.mode), 0);

    auto protector = fileProtector(keyFolder());
    const auto error = openNow(protector);
    ASSERT_TRUE(error) << testCase.name;
    EXPECT_FALSE(protector.protect(kKey).ok()) << testCase.name;
    // The file must survive the failed opening: replacing it would give up a key that stored texts
    // may still need.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), testCase.content) << testCase.name << ": the file was replaced";
    file.close();
  }

  // The name must be free first, as QFile::link() does not replace an existing file.
  ASSERT_TRUE(QFile::remove(keyFile()));
  // The target does not exist. If links were followed, the key would look absent and a new one
  // could be made outside the key folder.
  ASSERT_TRUE(QFile::link(home_.filePath("elsewhere"), keyFile()));
  auto protector = fileProtector(keyFolder());
  EXPECT_TRUE(openNow(protector)) << "a key file behind a link is followed";
}

// The Secret Service tests start this test again in a child process whose session bus is the
// test's own, so that no keyring of the user is ever touched; the child does the real work.
class KeychainProtectorTest : public LocalDataProtectorTest {
 protected:
  static bool inChild() { return QCoreApplication::arguments().contains(kPrivateSessionFlag); }

  [[nodiscard]] QProcessEnvironment childEnvironment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without this the child would inherit the way to the user's own bus; dbus-run-session sets a
    // new address for its child.
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    // Data, configuration and runtime files of the child and its keyring go to the temporary
    // folder, which is removed with the fixture.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
      environment.insert(name, home_.path());
    }
    return environment;
  }

  // This test's own command line, as the child runs it.
  static QStringList thisTest() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    // The filter names this one test in full, so the child runs it alone, as expectChildPassed()
    // requires. The first element is the program and the rest are its arguments.
    return {QCoreApplication::applicationFilePath(),
            QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name()),
            kPrivateSessionFlag};
  }

  struct ChildRun {
    // Stays -1 for a child that did not end, so it is not mistaken for success.
    int exitCode = -1;
    std::string output;
  };

  static ChildRun runChild(const QString& program, const QStringList& arguments,
                           const QProcessEnvironment& environment) {
    QProcess child;
    child.setProcessEnvironment(environment);
    // Puts standard error into the same output, so a failure message from the child appears in the
    // parent's report.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(program, arguments);
    const bool finished = child.waitForFinished(60000);
    EXPECT_TRUE(finished) << "the child test did not end";
    // A child still running after a minute is killed and then waited for, so that it does not
    // outlive the test.
    if (!finished) {
      child.kill();
      child.waitForFinished(5000);
    }
    return {finished ? child.exitCode() : -1, child.readAll().toStdString()};
  }

  static void expectChildPassed(const ChildRun& run) {
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The exit code alone is not enough: GoogleTest also returns 0 when the filter matches no test
    // or the test is skipped, and then it does not report one passed test.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
  }

  // Runs this test in a child with a private Secret Service; the reason when none can be started.
  [[nodiscard]] std::optional<std::string> runInChildWithPrivateSecretService() const {
    const QString sessionRunner = QStandardPaths::findExecutable("dbus-run-session");
    const QString keyring = QStandardPaths::findExecutable("gnome-keyring-daemon");
    // A machine without these programs gives a reason to skip, not a failure.
    if (sessionRunner.isEmpty() || keyring.isEmpty()) {
      return "needs dbus-run-session and gnome-keyring-daemon";
    }
    // In the script, $1 is the keyring daemon, and after the shift "$@" is the command of this
    // test. The daemon reads its unlock password from standard input, hence the pipe. If either
    // start fails, the shell ends with 77; otherwise exec puts the test in the shell's place, so
    // its own exit code comes through.
    const QStringList arguments =
        QStringList{"--",
                    "sh",
                    "-c",
                    "printf unlock | \"$1\" --unlock --components=secrets >/dev/null 2>&1 && "
                    "\"$1\" --start --components=secrets >/dev/null 2>&1 || exit 77; "
                    "shift; exec \"$@\"",
                    "sh",
                    keyring} +
        thisTest();
    const ChildRun run = runChild(sessionRunner, arguments, childEnvironment());
    // Without GoogleTest's opening banner the test never began, for instance because the private
    // bus did not start. That skips the test, while a failure after the banner counts as one.
    if (run.exitCode == 77 || run.output.find("[==========]") == std::string::npos) {
      return "no private Secret Service could be started: " + run.output;
    }
    expectChildPassed(run);
    return std::nullopt;
  }

  // Runs this test in a child whose session bus does not exist.
  void runInChildWithoutSecretService() const {
    QProcessEnvironment environment = childEnvironment();
    // An address with no socket behind it makes connecting fail. Merely leaving the variable out
    // could let a D-Bus client look for a bus elsewhere.
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_.filePath("no-bus"));
    const QStringList command = thisTest();
    expectChildPassed(runChild(command.front(), command.mid(1), environment));
  }
};

TEST_F(KeychainProtectorTest, fallsBackToTheFileWithoutSecretService) {
  // The parent's part ends here; what follows runs in the child.
  if (!inChild()) {
    runInChildWithoutSecretService();
    return;
  }
  // The service name is set, so the Secret Service is tried first. Its failure leaves the entry's
  // state unknown, and open() goes on to make the key file.
  LocalDataProtector protector(LocalDataProtector::Options{keyFolder(), "protection test"});
  ASSERT_EQ(openNow(protector), nullptr);
  EXPECT_FALSE(protector.usesKeychain());
  EXPECT_TRUE(protector.protect(kKey).value().starts_with(LocalDataProtector::kFilePrefix));
  EXPECT_EQ(modeOf(keyFile()), 0600u);
}

// The protector goes while the Secret Service has not answered; the opening resumes later and
// must leave it alone, and a second caller waiting for the same opening is told it failed.
TEST_F(KeychainProtectorTest, openingOutlivedByItsProtectorEndsCleanly) {
  if (!inChild()) {
    runInChildWithoutSecretService();
    return;
  }
  // Held by pointer so that it can be destroyed while its tasks are still waiting.
  auto protector = std::make_unique<LocalDataProtector>(
      LocalDataProtector::Options{keyFolder(), "protection test"});
  auto opening = protector->open();
  auto joining = protector->open();
  // Makes sure that the opening is really suspended; otherwise the next step would test nothing.
  ASSERT_FALSE(opening.done()) << "the Secret Service answered at once";
  protector.reset();
  ASSERT_TRUE(scheduler_.runUntil([&] { return opening.done() && joining.done(); }));
  // The first task finds its owner gone and returns the cancelled error, and the completer hands
  // the same outcome to the second.
  EXPECT_TRUE(opening.takeResult());
  EXPECT_TRUE(joining.takeResult());
  // The resumed opening stops before it reaches the file step.
  EXPECT_FALSE(QFile::exists(keyFile()));
}

TEST_F(KeychainProtectorTest, keepsTheWrappingKeyInTheSecretService) {
  if (!inChild()) {
    if (const auto skipped = runInChildWithPrivateSecretService()) {
      GTEST_SKIP() << *skipped;
    }
    return;
  }

  const QString sharedFolder = home_.filePath("shared");
  // Seals one text under a file key first, so that a protector using the Secret Service can be
  // asked to read it further down.
  auto fileOnly = fileProtector(sharedFolder);
  ASSERT_EQ(openNow(fileOnly), nullptr);
  const std::string fileText = fileOnly.protect(kKey).value();

  const LocalDataProtector::Options options{keyFolder(), "protection test"};
  LocalDataProtector first(options);
  auto opening = first.open();
  auto joining = first.open();  // a second caller shares the first one's outcome
  ASSERT_TRUE(scheduler_.runUntil([&] { return opening.done() && joining.done(); }));
  ASSERT_EQ(opening.takeResult(), nullptr);
  ASSERT_EQ(joining.takeResult(), nullptr);
  ASSERT_TRUE(first.usesKeychain()) << "the Secret Service was not used";
  const std::string stored = first.protect(kKey).value();
  EXPECT_TRUE(stored.starts_with(LocalDataProtector::kKeychainPrefix));
  EXPECT_FALSE(QFile::exists(keyFile())) << "the wrapping key went to a file as well";

  LocalDataProtector second(LocalDataProtector::Options{sharedFolder, "protection test"});
  // Finds the entry that `first` wrote and therefore does not load the file key of the shared
  // folder.
  ASSERT_EQ(openNow(second), nullptr);
  EXPECT_EQ(second.unprotect(stored).value(), kKey);
  // Here unprotect() loads that file key on demand, chosen by the prefix of the text.
  EXPECT_EQ(second.unprotect(fileText).value(), kKey) << "file-wrapped texts stay readable";
  // This protector has no service name, so a text sealed under the Secret Service's key is out of
  // its reach.
  EXPECT_FALSE(fileOnly.unprotect(stored).ok());

  // A damaged entry is an error, never a reason to replace the key that sealed stored texts.
  QKeychain::WritePasswordJob damage("damaged entry");
  // The job lives on the stack, and by default a QtKeychain job deletes itself once it has
  // finished.
  damage.setAutoDelete(false);
  damage.setKey(LocalDataProtector::kKeychainEntry);
  // Five bytes instead of 32, which readKeychain() refuses by length. The entry has a service name
  // of its own, so the good one stays untouched.
  damage.setBinaryData(QByteArray(5, 'x'));
  bool written = false;
  QObject::connect(&damage, &QKeychain::Job::finished, [&written] { written = true; });
  damage.start();
  ASSERT_TRUE(scheduler_.runUntil([&written] { return written; }));
  ASSERT_EQ(damage.error(), QKeychain::NoError) << damage.errorString().toStdString();
  LocalDataProtector damaged(LocalDataProtector::Options{keyFolder(), "damaged entry"});
  EXPECT_TRUE(openNow(damaged));
  EXPECT_FALSE(damaged.protect(kKey).ok());
  // The error ends the opening before the fallback, so no key file appears either.
  EXPECT_FALSE(QFile::exists(keyFile()));
}

// A lost Secret Service entry is named where a text sealed under it is read, and only open(), for
// a new text, puts a new key in its place.
TEST_F(KeychainProtectorTest, aLostEntryIsNamedAndOnlyOpenMakesANewOne) {
  if (!inChild()) {
    if (const auto skipped = runInChildWithPrivateSecretService()) {
      GTEST_SKIP() << *skipped;
    }
    return;
  }
  // A service name of its own keeps this test's entry apart from the others.
  const LocalDataProtector::Options options{keyFolder(), "lost entry"};
  std::string stored;
  {
    LocalDataProtector first(options);
    ASSERT_EQ(openNow(first), nullptr);
    ASSERT_TRUE(first.usesKeychain());
    stored = first.protect(kKey).value();
  }
  QKeychain::DeletePasswordJob lose("lost entry");
  // Needed for a job on the stack, as it would otherwise delete itself when done.
  lose.setAutoDelete(false);
  lose.setKey(LocalDataProtector::kKeychainEntry);
  bool deleted = false;
  QObject::connect(&lose, &QKeychain::Job::finished, [&deleted] { deleted = true; });
  lose.start();
  ASSERT_TRUE(scheduler_.runUntil([&deleted] { return deleted; }));
  // The loss must be certain, or the checks below would read an entry that still exists.
  ASSERT_EQ(lose.error(), QKeychain::NoError) << lose.errorString().toStdString();

  LocalDataProtector reader(options);
  auto opening = reader.openExisting();
  ASSERT_TRUE(scheduler_.runUntil([&opening] { return opening.done(); }));
  // An absent entry is an answer and not a failure, so finding ends well and remembers that the
  // entry is empty.
  ASSERT_EQ(opening.takeResult(), nullptr);
  const auto [plain, error] = reader.unprotect(stored);
  EXPECT_FALSE(plain);
  const auto* lost = dynamic_cast<const MissingWrappingKeyError*>(error.get());
  ASSERT_NE(lost, nullptr) << (error ? error->format() : "no error");
  EXPECT_EQ(lost->keyPlace(), "the Secret Service entry \"wrapping-key\" of \"lost entry\"");
  EXPECT_FALSE(QFile::exists(keyFile()));

  // A second protector asks the Secret Service afresh. Had `reader` written a new entry, this one
  // would load it and fail the integrity check instead of naming a lost key.
  LocalDataProtector later(options);
  auto stillLost = later.openExisting();
  ASSERT_TRUE(scheduler_.runUntil([&stillLost] { return stillLost.done(); }));
  ASSERT_EQ(stillLost.takeResult(), nullptr);
  EXPECT_NE(dynamic_cast<const MissingWrappingKeyError*>(later.unprotect(stored).error().get()),
            nullptr)
      << "reading made a new entry";

  // The found stage is already behind it, so open() goes straight on to write the new entry.
  ASSERT_EQ(openNow(later), nullptr);
  EXPECT_TRUE(later.usesKeychain());
  EXPECT_EQ(later.unprotect(later.protect(kKey).value()).value(), kKey);
}

}  // namespace
}  // namespace lumvane
