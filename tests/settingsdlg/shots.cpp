// Saves a picture of each Settings page: settings_shots OUTPUT_DIR.
// Not a test; run under a display server to look at the layout.
#include "app/CCameraApp.h"
#include "app/SettingsModel.h"
#include "platform/afx/afx.h"
#include "settings/CFontDialog.h"
#include "settings/CSettings.h"

#include <QApplication>
#include <QDir>
#include <QTabBar>
#include <QTemporaryDir>
#include <cstring>

namespace
{
DWORD PhoneBook(LPCSTR, LPCSTR, RASENTRYNAMEA* entries, LPDWORD, LPDWORD count)
{
    const char* names[] = {"Office ISDN", "Home modem", "Office"};
    for (int i = 0; i < 3; ++i)
        std::strcpy(entries[i].szEntryName, names[i]);
    *count = 3;
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    CCameraApp app;
    LoadDialupSettings(app.m_upload, nullptr);
    LoadRemainingSettings(app.m_upload, nullptr, QStringLiteral("/home/user/vizo/"));
    app.m_upload.m_strDialupConnection = QStringLiteral("Office");
    app.m_upload.m_bDialupAvailable = 1;
    app.m_upload.m_ras.RasEnumEntriesA = PhoneBook;
    app.m_upload.m_strFtpServer = QStringLiteral("ftp.example.net");
    app.m_upload.m_strFtpUsername = QStringLiteral("camera");
    app.m_upload.m_strFtpPassword = QStringLiteral("secret");
    app.m_upload.m_nQuality = 75;
    FtpDestination& thumbs = app.m_upload.m_destinations[0];
    thumbs.bUse = 1;
    thumbs.transport.nProtocol = VIZO_PROTOCOL_WEBDAV;
    thumbs.strServer = QStringLiteral("https://cloud.example.org/remote.php/dav/files/cam");
    thumbs.strUsername = QStringLiteral("camera");
    thumbs.strPassword = QStringLiteral("secret");
    thumbs.strRemotePath = QStringLiteral("thumbs/vizo-small.jpg");
    thumbs.nMaxWidth = 160;
    app.m_archive.m_settings.bUseArchive = 1;
    app.m_archive.m_settings.bTimelapse = 1;
    // A throw-away store with a place, for the Upload page's daylight line.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    app.SetRegistryKey(QStringLiteral("Brindlecote"));
    app.WriteProfileInt("Upload", "Daylight Only", 1);
    app.WriteProfileString("Upload", "Latitude", QStringLiteral("69.65"));
    app.WriteProfileString("Upload", "Longitude", QStringLiteral("18.96"));
    app.WriteProfileString("Video Sources", "Door",
                           QStringLiteral(":rtsp://admin:hunter2@192.0.2.7/stream1"));
    app.WriteProfileString("Video Sources", "Garden module",
                           QStringLiteral("exec:'/opt/cam tools/capture' --codec mjpeg -o -"));
    app.WriteProfileString("Video Sources", "Test pattern",
                           QStringLiteral("lavfi:testsrc2=size=640x480:rate=15"));

    static const char* names[] = {"dialup", "ftp",     "destinations", "image",
                                  "upload", "caption", "archive",      "cameras"};
    int saved = 0;
    AfxSetModalHandler([&](QDialog& dialog) {
        auto* sheet = qobject_cast<CSettings*>(&dialog);
        if (!sheet)
            return int(QDialog::Rejected);
        sheet->show();
        for (int i = 0; i < sheet->GetPageCount(); ++i) {
            sheet->tabBar()->setCurrentIndex(i);
            for (int k = 0; k < 20; ++k)
                QApplication::processEvents();
            const QString file = dir + QStringLiteral("/settings-%1.png").arg(names[i]);
            saved += sheet->grab().save(file) ? 1 : 0;
        }
        return int(QDialog::Rejected);
    });
    app.OnSettings();

    CFontDialog font;
    QFont face(app.m_upload.m_strFontName);
    face.setPointSize(app.m_upload.m_nFontPointSize / 10);
    font.setCurrentFont(face);
    font.setColor(app.m_upload.m_crCaptionColor);
    font.show();
    for (int k = 0; k < 20; ++k)
        QApplication::processEvents();
    saved += font.grab().save(dir + QStringLiteral("/settings-font.png")) ? 1 : 0;
    return saved == 8 ? 0 : 1;
}
