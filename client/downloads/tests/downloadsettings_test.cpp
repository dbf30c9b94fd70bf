/*
 * Tests the download settings against a real INI file in a temporary folder, and the text rules
 * that build a project's folder path. The fixture owns both the store and the settings object on
 * top of it, so a test can write through one and check through the other. A further settings
 * object on the same store or file plays the next run of the client. Time-dependent tests pass in
 * their own clock, and the plain TEST cases call the path functions without a store.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include "downloads/downloadfolder.h"
#include "downloads/downloadsettings.h"

namespace {

// Sets an environment variable for the length of a scope.
class ScopedEnv {
  public:
    // The old value is read in the initialisers, which run before the body overwrites it. Only the
    // pointer to the name is kept, so the name must outlive the object; string literals do.
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        // qgetenv gives an empty array both for an unset variable and for an empty one, so m_had
        // decides whether to restore the value or remove the variable.
        if (m_had) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }

  private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// Every test gets its own settings file and home folder, and starts as a fresh run.
class DownloadSettingsTest : public ::testing::Test {
  protected:
    // Runs after the members are built, so HOME already names the home folder that is only created
    // here. A failed ASSERT in SetUp keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath(QStringLiteral("home"));
    }

    // The test's own on Linux; Qt asks Windows for the profile folder, whatever the environment.
    QString home() const { return QDir::homePath(); }

    // The order of these members matters: the home path and the store's file lie in m_dir, and
    // m_settings works on m_store. Destruction runs backwards, so the settings go before their
    // store, HOME is restored, and the folder is removed last.
    QTemporaryDir m_dir;
    ScopedEnv m_home{"HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("home")))};
    QSettings m_store{m_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
    DownloadSettings m_settings{m_store};
};

TEST_F(DownloadSettingsTest, FirstReadOfTheBaseFolderStoresTheHomeDefault) {
    // Building the settings object must not write the default; the read below does that.
    EXPECT_FALSE(m_store.contains(QStringLiteral("download/local_folder")));
    const QString expected =
        QDir::toNativeSeparators(home() + QStringLiteral("/TARVOSync_projects"));
    EXPECT_EQ(m_settings.localFolder(), expected);
    EXPECT_EQ(m_store.value(QStringLiteral("download/local_folder")).toString(), expected);

    // A later read keeps the stored text even when the home folder has moved.
    ScopedEnv movedHome("HOME", "/somewhere/else");
    EXPECT_EQ(m_settings.localFolder(), expected);
}

TEST_F(DownloadSettingsTest, StoredEmptyBaseFolderCountsAsAbsent) {
    // The key now exists with empty text, so checking for the key alone would not be enough: the
    // getter has to look at the value, and then it overwrites it with the default.
    m_store.setValue(QStringLiteral("download/local_folder"), QString());
    const QString expected =
        QDir::toNativeSeparators(home() + QStringLiteral("/TARVOSync_projects"));
    EXPECT_EQ(m_settings.localFolder(), expected);
    EXPECT_EQ(m_store.value(QStringLiteral("download/local_folder")).toString(), expected);
}

TEST_F(DownloadSettingsTest, DefaultsAreReadAndWrittenUnderTheirKeys) {
    EXPECT_EQ(m_settings.defaultFilter(), QString());
    EXPECT_EQ(m_settings.defaultRemoteSubfolder(), QString());
    EXPECT_FALSE(m_settings.autoDownloadNewProject());

    m_settings.setLocalFolder(QStringLiteral("/data/renders"));
    m_settings.setDefaultFilter(QStringLiteral("*.exr"));
    m_settings.setDefaultRemoteSubfolder(QStringLiteral("beauty/left"));
    m_settings.setAutoDownloadNewProject(true);
    m_store.sync();

    QSettings reread(m_store.fileName(), QSettings::IniFormat);
    EXPECT_EQ(reread.value(QStringLiteral("download/local_folder")).toString(), "/data/renders");
    EXPECT_EQ(reread.value(QStringLiteral("download/default_filter")).toString(), "*.exr");
    EXPECT_EQ(reread.value(QStringLiteral("download/default_remote_subfolder")).toString(),
              "beauty/left");
    // The switch is kept as text, "1" for on and empty for off, which fits the reading rule that
    // non-empty text means on.
    EXPECT_EQ(reread.value(QStringLiteral("download/auto_download_new_projects")).toString(), "1");

    m_settings.setAutoDownloadNewProject(false);
    EXPECT_EQ(m_store.value(QStringLiteral("download/auto_download_new_projects")).toString(), "");
    EXPECT_FALSE(m_settings.autoDownloadNewProject());
}

TEST_F(DownloadSettingsTest, AutoDownloadIsOnForAnyNonEmptyText) {
    for (const char* text : {"1", "true", "yes"}) {
        // Written past the settings object, so this also shows that the getter looks in the store
        // at each call and does not keep an earlier answer.
        m_store.setValue(QStringLiteral("download/auto_download_new_projects"), text);
        EXPECT_TRUE(m_settings.autoDownloadNewProject()) << text;
    }
    m_store.setValue(QStringLiteral("download/auto_download_new_projects"), "");
    EXPECT_FALSE(m_settings.autoDownloadNewProject());
}

TEST_F(DownloadSettingsTest, DefaultFolderOfAProjectLiesDirectlyInTheBaseFolder) {
    struct Case {
        QString base, name, folder;
    };
#ifdef Q_OS_WIN
    const std::vector<Case> cases = {
        {"C:/Users/someone/TARVOSync_projects", "City_Night.vu3",
         "C:\\Users\\someone\\TARVOSync_projects\\4821_City_Night"},
        {"D:/Renders/", "Forest", "D:\\Renders\\4821_Forest"},
        {"D:/Renders", "scene.v2.max", "D:\\Renders\\4821_scene.v2"},
        {"D:/Renders", "shot.", "D:\\Renders\\4821_shot."},
        {"D:/Renders", "shots/final.vu3", "D:\\Renders\\4821_shots_final"},
        {"D:/Renders", "..\\..\\up.vu3", "D:\\Renders\\4821_.._.._up"},
    };
#else
    // Separators in the project name become underscores, so the result stays one folder directly
    // in the base: "../../up.vu3" gives "4821_.._.._up" and cannot climb out. A backslash counts
    // as a separator here too. Doubled or trailing slashes in the base collapse, and the base "/"
    // gives "/4821_Forest" with a single slash.
    const std::vector<Case> cases = {
        {"/home/someone/TARVOSync_projects", "City_Night.vu3",
         "/home/someone/TARVOSync_projects/4821_City_Night"},
        {"/mnt/renders/", "Forest", "/mnt/renders/4821_Forest"},
        {"/mnt//renders", "scene.v2.max", "/mnt/renders/4821_scene.v2"},
        {"/mnt/renders", "shot.", "/mnt/renders/4821_shot."},
        {"/mnt/renders", "shots/final.vu3", "/mnt/renders/4821_shots_final"},
        {"/mnt/renders", "shots\\final.vu3", "/mnt/renders/4821_shots_final"},
        {"/mnt/renders", "../../up.vu3", "/mnt/renders/4821_.._.._up"},
        {"/", "Forest", "/4821_Forest"},
    };
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE((c.base + " + " + c.name).toStdString());
        // The same id serves every case because getOrDefault stores nothing; each round derives
        // the folder afresh from the base just set.
        m_settings.setLocalFolder(c.base);
        EXPECT_EQ(m_settings.getOrDefault(4821, c.name).localFolder(), c.folder);
    }
}

TEST(DownloadFolderTest, FolderNameCutsTheExtensionAndReplacesSeparators) {
    // Only the last extension goes, so "scene.v2.max" keeps ".v2". A lone trailing dot stays in
    // "shot.", while "a.b." loses its final dot. The cut looks at the whole text and not just the
    // part after the last separator: in "dir.v1/file" the last dot is in the folder part, so
    // ".v1/file" is dropped and "dir" remains. An empty name still gives a usable folder, "4821_".
    // Colons are left alone.
    const std::vector<std::pair<QString, QString>> cases = {
        {"City_Night.vu3", "4821_City_Night"},
        {"scene.v2.max", "4821_scene.v2"},
        {"Forest", "4821_Forest"},
        {"shot.", "4821_shot."},
        {"a.b.", "4821_a.b"},
        {".vu3", "4821_"},
        {"shots/final.vu3", "4821_shots_final"},
        {"C:\\jobs\\scene.vu3", "4821_C:_jobs_scene"},
        {"dir.v1/file", "4821_dir"},
        {"", "4821_"},
    };
    for (const auto& [name, folder] : cases) {
        EXPECT_EQ(downloadfolder::projectFolderName(4821, name), folder) << name.toStdString();
    }
}

// The Windows form is a pure text rule; it is checked here on every platform.
TEST(DownloadFolderTest, WindowsFormUsesBackslashesAndSingleSeparators) {
    // Either kind of slash counts as a separator, and a mixed run such as "\\/" becomes one
    // backslash. Trailing separators of the base are dropped before the name is joined on.
    const std::vector<std::tuple<QString, QString, QString>> cases = {
        {"C:/Users/someone/TARVOSync_projects", "4821_City_Night",
         "C:\\Users\\someone\\TARVOSync_projects\\4821_City_Night"},
        {"D:/Renders/", "4821_Forest", "D:\\Renders\\4821_Forest"},
        {"D:\\Renders\\\\", "4821_Forest", "D:\\Renders\\4821_Forest"},
        {"C:\\Users//someone\\/x", "4821_a", "C:\\Users\\someone\\x\\4821_a"},
        // A network share keeps its leading pair of separators.
        {"\\\\server\\share\\renders", "4821_Forest", "\\\\server\\share\\renders\\4821_Forest"},
        {"//server/share/", "4821_Forest", "\\\\server\\share\\4821_Forest"},
    };
    for (const auto& [base, name, path] : cases) {
        EXPECT_EQ(downloadfolder::joinWindows(base, name), path) << base.toStdString();
    }
}

TEST_F(DownloadSettingsTest, DefaultSettingCarriesTheCurrentDefaults) {
    m_settings.setLocalFolder(QStringLiteral("/r"));
    m_settings.setDefaultFilter(QStringLiteral("*.png"));
    m_settings.setDefaultRemoteSubfolder(QStringLiteral("left"));
    // The expected path is built with joinNative so that the comparison holds on each platform's
    // separators.
    EXPECT_EQ(m_settings.getOrDefault(7, QStringLiteral("Forest.max")),
              DownloadSetting(downloadfolder::joinNative("/r", "7_Forest"), "*.png", "left"));
}

TEST_F(DownloadSettingsTest, GetOrDefaultStoresNothingAndGetSavedFreezesTheDefault) {
    m_settings.setLocalFolder(QStringLiteral("/r"));
    // The result is dropped on purpose: the call is made only to show that it leaves no saved
    // setting behind.
    m_settings.getOrDefault(7, QStringLiteral("Forest.max"));
    EXPECT_FALSE(m_settings.hasSaved(7));

    // Unlike getOrDefault, getSaved stores the default it derives, which fixes folder, filter and
    // subfolder for this project from now on.
    const DownloadSetting saved = m_settings.getSaved(7, QStringLiteral("Forest.max"));
    EXPECT_TRUE(m_settings.hasSaved(7));

    // Later defaults reach only projects without a setting of their own.
    m_settings.setLocalFolder(QStringLiteral("/elsewhere"));
    m_settings.setDefaultFilter(QStringLiteral("*.exr"));
    EXPECT_EQ(m_settings.getSaved(7, QStringLiteral("Forest.max")), saved);
    EXPECT_EQ(m_settings.getOrDefault(7, QStringLiteral("Forest.max")), saved);
    // Same project name but another id: settings are found by id, so project 8 still follows the
    // new defaults.
    EXPECT_EQ(m_settings.getOrDefault(8, QStringLiteral("Forest.max")).filter(), "*.exr");
    EXPECT_FALSE(m_settings.hasSaved(8));
}

TEST_F(DownloadSettingsTest, SetReplacesAndIsKeptForTheNextRun) {
    const DownloadSetting first("/a/7", "*.exr", "");
    // The empty filter is deliberate. If set() merged with the earlier setting instead of
    // replacing it, "*.exr" would survive and the comparison below would fail.
    const DownloadSetting second("/b/7", "", "left/beauty");
    m_settings.set(7, first);
    m_settings.set(7, second);
    EXPECT_TRUE(m_settings.hasSaved(7));
    EXPECT_TRUE(m_settings.isFromThisRun(7));
    // Once a setting is saved, the project name passed in has no influence on the result.
    EXPECT_EQ(m_settings.getSaved(7, QStringLiteral("ignored.max")), second);
    EXPECT_EQ(m_settings.getOrDefault(7, QStringLiteral("ignored.max")), second);
    m_settings.setDefaultFilter(QStringLiteral("*.png"));

    // The next run (a new object on the same store) has it, as one of an earlier run.
    QSettings reopened(m_store.fileName(), QSettings::IniFormat);
    DownloadSettings next(reopened);
    EXPECT_TRUE(next.hasSaved(7));
    // Being from this run belongs to the settings object that made the setting, so it does not
    // carry over to a new object although the setting does.
    EXPECT_FALSE(next.isFromThisRun(7));
    EXPECT_EQ(next.getOrDefault(7, QStringLiteral("ignored.max")), second);
    EXPECT_EQ(next.defaultFilter(), "*.png");
    // Saving a setting does not by itself mark the project as synchronising.
    EXPECT_FALSE(next.wasSynchronising(7));
    // Under the project's id, beside the defaults' keys.
    EXPECT_EQ(reopened.value("download/projects/7/local_folder").toString(), "/b/7");
    EXPECT_EQ(reopened.value("download/projects/7/remote_subfolder").toString(), "left/beauty");
    EXPECT_EQ(reopened.value("download/default_filter").toString(), "*.png");
}

TEST_F(DownloadSettingsTest, WhetherAProjectWasSynchronisingIsKeptAtOnce) {
    m_settings.set(7, DownloadSetting("/a/7", "", ""));
    m_settings.set(8, DownloadSetting("/a/8", "", ""));
    m_settings.setSynchronising(7, true);
    m_settings.setSynchronising(8, true);
    m_settings.setSynchronising(8, false);
    m_settings.setSynchronising(9, true);  // no setting: nothing to start with
    // Read from the file as a killed client leaves it, with nothing synced on the way out.
    QSettings reopened(m_store.fileName(), QSettings::IniFormat);
    DownloadSettings next(reopened);
    EXPECT_TRUE(next.wasSynchronising(7));
    EXPECT_FALSE(next.wasSynchronising(8));
    EXPECT_FALSE(next.wasSynchronising(9));
    // Marking an unknown project must not create a setting for it either.
    EXPECT_FALSE(next.hasSaved(9));
}

TEST_F(DownloadSettingsTest, ASettingGoesOnceItsProjectHasNotBeenListedForThirtyDays) {
    qint64 now = 1700000000;
    // Captures now by reference, so advancing the variable moves the time for each settings object
    // built with this clock. Times are in seconds, as kDay is 86400.
    const auto clock = [&now] { return now; };
    constexpr qint64 kDay = 24 * 3600;
    {
        DownloadSettings run(m_store, clock);
        // Saving a setting also starts its time: with no listing yet, the age of 7 and 8 counts
        // from here.
        run.set(7, DownloadSetting("/a/7", "", ""));
        run.set(8, DownloadSetting("/a/8", "", ""));
        now += 20 * kDay;
        run.noteListed({8});  // 8 listed on day 20, 7 not since day 0
        now += 10 * kDay;
        // The age of 7 is now 30 * 86400 = 2592000 seconds. The limit has to be exceeded, not just
        // reached, so it stays.
        run.noteListed({});  // day 30: 7 exactly 30 days: stays
        EXPECT_TRUE(run.hasSaved(7));
    }
    // One second more makes the age of 7 2592001 seconds, just past the limit.
    now += 1;
    DownloadSettings next(m_store, clock);
    // Loading does not drop an outdated setting; that happens in noteListed. This gives a project
    // that is still listed the chance to be refreshed by the first poll after a long pause.
    ASSERT_TRUE(next.hasSaved(7));
    next.noteListed({});  // a poll without it, 30 days and a second after its last listing
    EXPECT_FALSE(next.hasSaved(7));
    EXPECT_TRUE(next.hasSaved(8));
    EXPECT_FALSE(m_store.contains("download/projects/7/local_folder"));
    // Fresh objects on the same store show that the removal and the survival are both stored, not
    // just held in next.
    EXPECT_TRUE(DownloadSettings(m_store, clock).hasSaved(8));
    EXPECT_FALSE(DownloadSettings(m_store, clock).hasSaved(7));
    // A project missing from one poll is not dropped: 8 was listed 10 days ago.
    EXPECT_TRUE(next.hasSaved(8));
}

TEST_F(DownloadSettingsTest, MalformedStoredSettingsAreIgnoredAndTheRestKept) {
    // The one sound entry, which must survive the cleaning. Projects 8 to 13 each carry a flaw of
    // their own: an empty folder, a relative folder, a time that is no number, a list instead of
    // text, an unreadable flag, and a missing time.
    m_settings.set(7, DownloadSetting("/a/7", "*.exr", ""));
    m_store.setValue("download/projects/8/local_folder", "");
    m_store.setValue("download/projects/8/last_listed", "1");
    m_store.setValue("download/projects/9/local_folder", "relative/9");
    m_store.setValue("download/projects/9/last_listed", "1");
    m_store.setValue("download/projects/10/local_folder", "/a/10");
    m_store.setValue("download/projects/10/last_listed", "yesterday");
    m_store.setValue("download/projects/11/local_folder", QStringList{"/a", "b"});
    m_store.setValue("download/projects/11/last_listed", "1");
    m_store.setValue("download/projects/12/local_folder", "/a/12");
    m_store.setValue("download/projects/12/last_listed", "1");
    // Folder and time are fine here, so this shows that one bad field discards the whole entry
    // instead of falling back to a default for that field.
    m_store.setValue("download/projects/12/synchronising", "yes please");
    m_store.setValue("download/projects/project/local_folder", "/a/x");
    m_store.setValue("download/projects/-3/local_folder", "/a/x");
    m_store.setValue("download/projects/13/local_folder", "/a/13");  // no time: not a setting
    m_store.sync();

    DownloadSettings next(m_store);
    EXPECT_TRUE(next.hasSaved(7));
    EXPECT_EQ(next.getOrDefault(7, "x").filter(), "*.exr");
    for (const qint64 id : {8, 9, 10, 11, 12, 13})
        EXPECT_FALSE(next.hasSaved(id)) << id;
    // Removed, so that the next start does not stumble on them again.
    EXPECT_EQ(m_store.childGroups(), QStringList{"download"});
    // The group prefixes each key used on m_store until endGroup, and m_settings works on the same
    // store, so the two calls must stay paired.
    m_store.beginGroup("download/projects");
    EXPECT_EQ(m_store.childGroups(), QStringList{"7"});
    m_store.endGroup();
}

// Only a project's own setting, set by someone, is a change; reading it, freezing the default at a
// first start and the defaults are none.
TEST_F(DownloadSettingsTest, OnlySettingAProjectAnnouncesAChange) {
    // The callback holds a reference to this vector, while m_settings outlives both locals. The
    // vector is declared before context, so it is destroyed after it.
    std::vector<std::pair<qint64, DownloadSetting>> changes;
    QObject context;
    m_settings.connectProjectSettingChanged(
        &context, [&](qint64 id, const DownloadSetting& s) { changes.emplace_back(id, s); });
    m_settings.getOrDefault(7, QStringLiteral("Forest.max"));
    // This does store a setting for project 7, yet it must stay silent, because the value came
    // from the defaults and not from a call to set().
    m_settings.getSaved(7, QStringLiteral("Forest.max"));
    m_settings.setDefaultFilter(QStringLiteral("*.png"));
    m_settings.setDefaultRemoteSubfolder(QStringLiteral("beauty"));
    m_settings.setLocalFolder(m_dir.filePath(QStringLiteral("elsewhere")));
    m_settings.setAutoDownloadNewProject(true);
    EXPECT_TRUE(changes.empty());

    const DownloadSetting setting("/a/7", "*.exr", "");
    m_settings.set(7, setting);
    m_settings.set(7, setting);  // given again: applied again
    m_settings.set(8, DownloadSetting("/a/8", "", ""));
    // No event loop has run, so the callbacks were made during the set() calls themselves. ASSERT
    // stops the test here if there are fewer entries, before the indexing below.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0], std::make_pair(qint64{7}, setting));
    EXPECT_EQ(changes[1], std::make_pair(qint64{7}, setting));
    EXPECT_EQ(changes[2].first, 8);
}

TEST_F(DownloadSettingsTest, ClientStoreIsTheNativeTarvosyncStore) {
    // Has to come before the store is opened, as it only affects QSettings objects created later.
    // It holds for the whole process and is not undone at the end of the test.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    const auto store = DownloadSettings::openClientSettings();
    EXPECT_EQ(store->organizationName(), "tarvocomputing");
    EXPECT_EQ(store->applicationName(), "tarvosync");
    EXPECT_EQ(store->format(), QSettings::NativeFormat);
    EXPECT_EQ(store->scope(), QSettings::UserScope);
#ifndef Q_OS_WIN
    // Left out on Windows, where the native format is the registry and setPath does not redirect
    // it.
    EXPECT_TRUE(store->fileName().startsWith(m_dir.path())) << store->fileName().toStdString();
#endif
}

}  // namespace
