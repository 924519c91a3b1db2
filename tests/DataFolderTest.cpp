// Choosing the data folder against real folders: the program folder when the "chk.tmp" probe
// succeeds there, else QUINTOR/Veltrano under the user's roaming application-data folder.
#include "DataFolder.h"
#include "Identity.h"
#include "ScratchMount.h"
#include "TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The environment variables a test changes, put back afterwards.
class Env {
public:
    void set(const char* name, const char* value) {
        remember(name);
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~Env() {
        for (auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    void remember(const char* name) {
        for (auto& s : saved_)
            if (s.first == name) return;
        const char* v = std::getenv(name);
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct Setup : ::testing::Test {
    TempDir program, roaming;
    Env env;
    void SetUp() override {
        CompanyName = QStringLiteral("QUINTOR");
        ProductName = QStringLiteral("Veltrano");
        env.set("XDG_CONFIG_HOME", roaming.str({}).c_str());
        env.set("LC_ALL", "C.UTF-8");
        DataFolder.clear();
        Settings.reset();
    }
    QString perUser() const { return roaming.path({}) + "/QUINTOR/Veltrano/"; }
};

// Makes a folder unwritable in a way that binds root too: a read-only tmpfs over it; for other
// users taking away the write permission is enough.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& path) : path_(path.toStdString()) {
        if (::geteuid() == 0)
            mount_.emplace(path, nullptr, MS_RDONLY);
        else
            chmodded_ = ::chmod(path_.c_str(), 0555) == 0;
    }
    ~ReadOnlyFolder() {
        if (chmodded_) ::chmod(path_.c_str(), 0755);
    }
    bool ok() const { return mount_ ? mount_->mounted() : chmodded_; }

private:
    std::string path_;
    std::optional<ScratchMount> mount_;
    bool chmodded_ = false;
};

} // namespace

TEST_F(Setup, WritableProgramFolderIsTheDataFolderAndNothingStays) {
    ChooseDataFolder(program.path({}) + '/');
    EXPECT_EQ(DataFolder, program.path({}) + '/');
    ASSERT_TRUE(Settings);
    EXPECT_EQ(Settings->fileName(), program.path("settings.ini"));
    EXPECT_TRUE(program.entries().isEmpty()) << "no chk.tmp, no settings.ini";
    EXPECT_TRUE(roaming.entries().isEmpty()) << "nothing created for the user";
}

TEST_F(Setup, ProbeWritesAByteOrderMarkOnlyUnderUtf8AndReplacesAnEarlierProbe) {
    // A link to the earlier probe file's contents keeps what the probe wrote after it is gone.
    struct Case {
        const char* locale;
        QByteArray written;
    } cases[] = {{"C.UTF-8", QByteArray("\xEF\xBB\xBF")}, {"C", QByteArray()}};
    for (const Case& c : cases) {
        env.set("LC_ALL", c.locale);
        program.write("chk.tmp", "left from a crash");
        ASSERT_EQ(::link(program.str("chk.tmp").c_str(), program.str("witness").c_str()), 0);
        EXPECT_TRUE(IsFolderWritable(program.path({})));
        EXPECT_FALSE(QFileInfo::exists(program.path("chk.tmp"))) << c.locale;
        EXPECT_EQ(program.read("witness"), c.written) << c.locale;
        QFile::remove(program.path("witness"));
    }
    // With or without the trailing separator.
    EXPECT_TRUE(IsFolderWritable(program.path({}) + '/'));
    EXPECT_TRUE(program.entries().isEmpty());
}

TEST_F(Setup, UnwritableProgramFolderGivesThePerUserFolderCreatedOnce) {
    ReadOnlyFolder readOnly(program.path({}));
    ASSERT_TRUE(readOnly.ok());
    ChooseDataFolder(program.path({}) + '/');
    EXPECT_EQ(DataFolder, perUser());
    EXPECT_TRUE(QFileInfo(perUser()).isDir());
    EXPECT_EQ(Settings->fileName(), perUser() + "settings.ini");
    EXPECT_TRUE(program.entries().isEmpty()) << "no chk.tmp left";
    EXPECT_FALSE(QFileInfo::exists(perUser() + "settings.ini"));

    // A second start finds both folders and creates nothing more.
    ChooseDataFolder(program.path({}) + '/');
    EXPECT_EQ(DataFolder, perUser());
    EXPECT_EQ(roaming.entries(), QStringList{"QUINTOR"});
    EXPECT_EQ(QDir(roaming.path("QUINTOR")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{"Veltrano"});
    EXPECT_TRUE(QDir(perUser()).isEmpty());
}

TEST_F(Setup, ReadOnlyOrLinkedProbeFileIsLeftAloneAndThePerUserFolderUsed) {
    // A read-only "chk.tmp" binds every user; a link of that name is never written through.
    program.write("chk.tmp", "read-only");
    ::chmod(program.str("chk.tmp").c_str(), 0444);
    ChooseDataFolder(program.path({}) + '/');
    EXPECT_EQ(DataFolder, perUser());
    EXPECT_EQ(program.read("chk.tmp"), "read-only");
    EXPECT_EQ(QFileInfo(program.path("chk.tmp")).permissions() & QFile::WriteOwner, 0);

    QFile::remove(program.path("chk.tmp"));
    roaming.write("precious.txt", "the user's file");
    ASSERT_EQ(::symlink(roaming.str("precious.txt").c_str(), program.str("chk.tmp").c_str()), 0);
    EXPECT_FALSE(IsFolderWritable(program.path({})));
    EXPECT_EQ(roaming.read("precious.txt"), "the user's file");
}

TEST_F(Setup, RoamingFolderComesFromXdgConfigHomeElseHomeElseThePasswordDatabase) {
    TempDir home;
    const std::string homePath = home.str({});
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_TRUE(pw && pw->pw_dir);
    const QString accountConfig = QDir::cleanPath(QFile::decodeName(pw->pw_dir) + "/.config");
    struct Case {
        const char* xdg;
        const char* home;
        QString roaming;
    } cases[] = {
        {"/x/cfg/", "/h", "/x/cfg"},
        {"relative/cfg", homePath.c_str(), home.path(".config")},
        {nullptr, homePath.c_str(), home.path(".config")},
        {"", nullptr, accountConfig},
        {nullptr, "relative/home", accountConfig},
    };
    for (const Case& c : cases) {
        env.set("XDG_CONFIG_HOME", c.xdg);
        env.set("HOME", c.home);
        EXPECT_EQ(roamingAppDataFolder(), c.roaming) << (c.xdg ? c.xdg : "(unset)");
    }
}

TEST_F(Setup, AMissingRoamingFolderIsCreatedPrivateBeforeThePerUserFolders) {
    // A fresh account: neither the home's ".config" nor anything under it exists yet.
    TempDir home;
    env.set("XDG_CONFIG_HOME", nullptr);
    env.set("HOME", home.str({}).c_str());
    ReadOnlyFolder readOnly(program.path({}));
    ASSERT_TRUE(readOnly.ok());
    ChooseDataFolder(program.path({}) + '/');
    EXPECT_EQ(DataFolder, home.path(".config/QUINTOR/Veltrano/"));
    EXPECT_TRUE(QFileInfo(DataFolder).isDir());
    struct stat st {};
    ASSERT_EQ(::stat(home.str(".config").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // An existing roaming folder keeps its mode.
    ::chmod(home.str(".config").c_str(), 0755);
    ChooseDataFolder(program.path({}) + '/');
    ASSERT_EQ(::stat(home.str(".config").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}
