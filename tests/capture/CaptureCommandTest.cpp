#include "CaptureTestSupport.h"
#include "app/SettingsModel.h"
#include "command.h"
#include "config/Profile.h"
#include "config/SettingsKeys.h"
#include "keeper.h"
#include "log.h"
#include "reader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <signal.h>

namespace
{

// Processes of a group still alive (zombies waiting for a reaper are dead).
QList<pid_t> LiveInGroup(pid_t group)
{
    QList<pid_t> live;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool ok = false;
        const pid_t pid = entry.toInt(&ok);
        QFile stat("/proc/" + entry + "/stat");
        if (!ok || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[0] != "Z" && fields[2].toInt() == group)
            live << pid;
    }
    return live;
}

// The process whose command line holds the text; 0 when none.
pid_t ProcessWith(const QString& text)
{
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        QFile cmdline("/proc/" + entry + "/cmdline");
        if (entry.toInt() > 0 && cmdline.open(QIODevice::ReadOnly) &&
            cmdline.readAll().contains(text.toLocal8Bit()))
            return entry.toInt();
    }
    return 0;
}

class CommandSource : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(Scripts()));
        for (const char* name : {"mjpeg.sh", "exits.sh", "silent.sh", "garbage.sh"})
            ASSERT_TRUE(QFile::copy(QString(VIZO_SOURCE_DIR "/tests/capture/commands/") + name,
                                    Scripts() + "/" + name));
    }
    // Copies in a folder with a space in its name, so every command line here
    // depends on quotes being honoured.
    QString Scripts() const { return m_dir.path() + "/cam scripts"; }
    QString Line(const QString& script, const QString& arguments = {}) const
    {
        return "'" + Scripts() + "/" + script + "' " + arguments;
    }
    CaptureDriver Driver(const QString& script, const QString& arguments = {}) const
    {
        return Source("Cam", "exec", Line(script, arguments));
    }
    QString OpenError(const QString& script)
    {
        SourceReader reader;
        QString error;
        EXPECT_FALSE(reader.Open(Driver(script), {}, &error)) << script.toStdString();
        return error;
    }

    QTemporaryDir m_dir;
};

TEST_F(CommandSource, DeliversFramesAndIsStoppedWithItsWholeGroup)
{
    auto reader = std::make_unique<SourceReader>();
    QString error;
    ASSERT_TRUE(reader->Open(Driver("mjpeg.sh"), {}, &error)) << error.toStdString();
    EXPECT_EQ(reader->NativeSize(), QSize(160, 120));
    SourceReader::Frame frame;
    EXPECT_TRUE(reader->GrabNewest(frame));
    const pid_t script = ProcessWith(Scripts() + "/mjpeg.sh");
    ASSERT_GT(script, 0);
    EXPECT_EQ(LiveInGroup(script).size(), 2); // the shell and its FFmpeg
    reader.reset();
    EXPECT_TRUE(WaitFor([&] { return LiveInGroup(script).isEmpty(); }, 5000));
}

TEST_F(CommandSource, CommandsThatCannotDeliverSayWhy)
{
    LogLines log;
    EXPECT_EQ(OpenError("exits.sh"), "the command exited with status 3");
    EXPECT_TRUE(
        WaitFor([&] { return log.Has("Video source 'Cam' command: camera not connected"); }, 2000));
    EXPECT_EQ(OpenError("garbage.sh"), "the command's output is not video");
    // A picture every 8 seconds: not enough of them within the opening's
    // limit, which must fail the opening rather than break the stream.
    SourceReader slow;
    QString error;
    EXPECT_FALSE(slow.Open(Driver("mjpeg.sh", "-r 0.125"), {}, &error));
    EXPECT_EQ(error, "the command's first pictures came too slowly");
    const QString missing = OpenError("absent.sh");
    EXPECT_TRUE(missing.startsWith("cannot run '" + Scripts() + "/absent.sh': "))
        << missing.toStdString();
}

TEST_F(CommandSource, SilentCommandIsGivenUpAndKilledThoughItIgnoresTheRequest)
{
    auto reader = std::make_unique<SourceReader>();
    QString error;
    EXPECT_FALSE(reader->Open(Driver("silent.sh"), {}, &error));
    EXPECT_EQ(error, "the command wrote nothing");
    const pid_t script = ProcessWith(Scripts() + "/silent.sh");
    ASSERT_GT(script, 0);
    reader.reset();
    QThread::msleep(1000);
    EXPECT_FALSE(LiveInGroup(script).isEmpty()) << "it ignores the polite request";
    EXPECT_TRUE(WaitFor([&] { return LiveInGroup(script).isEmpty(); }, 5000));
}

// A stills script sends a picture every few seconds: its first pictures are
// enough to open on (FFmpeg ends each when the next begins), not the half
// second of frames that took it past the opening's time limit and broke the
// pipe.
TEST_F(CommandSource, StillsScriptOpensOnItsFirstPicturesAndKeepsDelivering)
{
    SourceReader reader;
    QString error;
    QElapsedTimer opening;
    opening.start();
    ASSERT_TRUE(reader.Open(Driver("mjpeg.sh", "-r 0.5"), {}, &error)) << error.toStdString();
    EXPECT_LT(opening.elapsed(), 6000);
    SourceReader::Frame frame;
    for (int picture = 0; picture < 3; ++picture)
        ASSERT_TRUE(reader.GrabNewest(frame)) << picture << " " << reader.EndReason().toStdString();
}

// What a camera module's program writes besides MJPEG: the stream is
// analysed only to its first picture, which must still give size and kind.
TEST_F(CommandSource, H264AndTransportStreamOpenWithTheirSizeAndDeliver)
{
    for (const char* muxer : {"h264", "mpegts"}) {
        SCOPED_TRACE(muxer);
        SourceReader reader;
        QString error;
        const QString line = QString("ffmpeg -nostdin -loglevel error -re -f lavfi -i "
                                     "testsrc2=size=160x120:rate=10 -c:v libx264 -preset ultrafast "
                                     "-tune zerolatency -f %1 -")
                                 .arg(muxer);
        ASSERT_TRUE(reader.Open(Source("Cam", "exec", line), {}, &error)) << error.toStdString();
        EXPECT_EQ(reader.NativeSize(), QSize(160, 120));
        EXPECT_EQ(reader.Encoding(), "h264");
        SourceReader::Frame frame;
        EXPECT_TRUE(reader.GrabNewest(frame));
        EXPECT_TRUE(reader.GrabNewest(frame)) << "and the next";
    }
}

TEST_F(CommandSource, CommandThatExitsIsLostWithItsStatusAndComesBack)
{
    LogLines log;
    SourceKeeper keeper;
    keeper.SetWarmUpSetting(0);
    keeper.SetWaitHookForTesting([](auto) { return std::chrono::milliseconds(200); });
    int losses = 0, backs = 0;
    keeper.SetStateHandler([&](const QString&, bool ok) { ++(ok ? backs : losses); });
    QString error;
    ASSERT_TRUE(keeper.Open(Driver("mjpeg.sh", "-frames:v 40"), {}, &error)) << error.toStdString();
    ASSERT_TRUE(WaitFor([&] { return losses == 1; }, 15000));
    EXPECT_TRUE(
        log.Has("Video source 'Cam' lost (the command exited with status 0); reopening it."));
    EXPECT_TRUE(WaitFor([&] { return backs == 2; }, 15000));
}

// Index order: devices (none here), the settings file's by name, then the
// environment's. A bad stored entry is skipped with a reason, its password masked.
TEST(SettingsSources, StoredSourcesStandBetweenDevicesAndTheEnvironmentSortedByName)
{
    ScopedSources env("Env=lavfi:testsrc2=size=64x48:rate=5");
    QTemporaryDir dir;
    Profile store(dir.path() + "/vizo.conf");
    store.WriteString("Video Sources", "Zed", "lavfi:testsrc2=size=64x48:rate=5");
    store.WriteString("Video Sources", "Door", ":rtsp://admin:hunter2@192.0.2.7/s");
    store.WriteString("Video Sources", "Bad", "nosuch:rtsp://admin:hunter2@192.0.2.7/s");
    LogLines log;
    LoadVideoSources(&store);
    QStringList names;
    for (const CaptureDriver& d : RefreshCaptureDrivers())
        names << d.name;
    EXPECT_EQ(names, QStringList({"Door", "Zed", "Env"}));
    EXPECT_TRUE(log.Has("Video source 'Bad=nosuch:rtsp://admin:***@192.0.2.7/s' skipped: unknown "
                        "input format 'nosuch'."));
    SetSettingsVideoSources({});
    RefreshCaptureDrivers();
}

// The real program killed or ended: its command must not outlive it.
TEST_F(CommandSource, NoCommandOutlivesTheProgram)
{
    for (int sig : {SIGKILL, SIGTERM}) {
        QTemporaryDir home;
        Profile p(home.path() + "/config/Brindlecote/vizo.conf");
        ASSERT_TRUE(QDir().mkpath(home.path() + "/config/Brindlecote"));
        p.WriteInt(Keys::UseDialup.section, Keys::UseDialup.entry, 0);
        p.WriteString(Keys::FtpServer.section, Keys::FtpServer.entry, "127.0.0.1:9");
        p.WriteString(Keys::FtpUsername.section, Keys::FtpUsername.entry, "u");
        p.WriteString(Keys::FtpPassword.section, Keys::FtpPassword.entry, "p");
        p.WriteString(Keys::LocalPath.section, Keys::LocalPath.entry, home.path() + "/vizo.jpg");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", home.path() + "/config");
        env.insert("XDG_STATE_HOME", home.path() + "/state");
        env.insert("VIZO_VIDEO_SOURCES", "Cam=exec:" + Line("mjpeg.sh"));
        QProcess vizo;
        vizo.setProcessEnvironment(env);
        vizo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        vizo.start(VIZO_BUILD_DIR "/vizo", {"-service"});
        ASSERT_TRUE(vizo.waitForStarted(5000));
        pid_t script = 0;
        ASSERT_TRUE(
            WaitFor([&] { return (script = ProcessWith(Scripts() + "/mjpeg.sh")) > 0; }, 20000));
        ASSERT_TRUE(WaitFor([&] { return LiveInGroup(script).size() == 2; }, 5000));
        kill(pid_t(vizo.processId()), sig);
        EXPECT_TRUE(vizo.waitForFinished(10000));
        EXPECT_TRUE(WaitFor([&] { return LiveInGroup(script).isEmpty(); }, 5000))
            << "signal " << sig;
    }
}

} // namespace

TEST(CommandWords, SplitAsAShellWouldButNothingIsExpanded)
{
    EXPECT_EQ(CommandWords(R"(cap 'a b' "c \"d\" \$e" f\ g '' $HOME;ls)"),
              QStringList({"cap", "a b", "c \"d\" $e", "f g", "", "$HOME;ls"}));
    EXPECT_TRUE(CommandWords("  \t ").isEmpty());
}
