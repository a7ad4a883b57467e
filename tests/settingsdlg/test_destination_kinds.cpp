// The FTP page for the HTTP kinds of destination: each shows its own fields,
// and only those are checked.
#include "settings/CDestinationBox.h"
#include "settingsdlg_support.h"

namespace
{
enum { kProtocol = 1080, kServer = 1004, kKeyFile = 1084, kRegion = 1091, kFormField = 1093 };
} // namespace

TEST_F(SettingsDialogTest, HttpKindsShowTheirOwnFieldsAndCheckThem)
{
    u.m_bUseFtp = 1;
    RunSettings([&](CSettings& sheet) {
        ClickTab(sheet, kFtp);
        CPropertyPage* ftp = sheet.GetPage(kFtp);
        auto* protocol = Ctl<QComboBox>(sheet, kFtp, kProtocol);
        const struct {
            int protocol;
            bool keyFile, region, formField;
        } kinds[] = {{VIZO_PROTOCOL_SFTP, true, false, false},
                     {VIZO_PROTOCOL_WEBDAV, false, false, false},
                     {VIZO_PROTOCOL_S3, false, true, false},
                     {VIZO_PROTOCOL_HTTP_POST, false, false, true}};
        for (const auto& k : kinds) {
            protocol->setCurrentIndex(k.protocol);
            EXPECT_EQ(!ftp->GetDlgItem(kKeyFile)->isHidden(), k.keyFile) << k.protocol;
            EXPECT_EQ(!ftp->GetDlgItem(kRegion)->isHidden(), k.region) << k.protocol;
            EXPECT_EQ(!ftp->GetDlgItem(kFormField)->isHidden(), k.formField) << k.protocol;
        }

        protocol->setCurrentIndex(VIZO_PROTOCOL_S3);
        const struct {
            int id;
            const char* text;
            const char* message;
        } rules[] = {
            {kServer, "s3.example/cams",
             "The server for S3-compatible storage is an address such as https://host/folder "
             "(no password or query in it)."},
            {kServer, "https://key:secret@s3.example/cams",
             "The server for S3-compatible storage is an address such as https://host/folder "
             "(no password or query in it)."},
            {kServer, "https://s3.example/cams", nullptr},
            {kRegion, "EU Central",
             "Region \"EU Central\" is not a region name (such as us-east-1)"},
            {kRegion, "eu-central-1", nullptr},
        };
        for (const auto& r : rules) {
            SCOPED_TRACE(r.text);
            TypeInto(Edit(sheet, kFtp, r.id), QString::fromLatin1(r.text));
            boxes.texts.clear();
            ClickTab(sheet, kDialup);
            if (!r.message) {
                ClickTab(sheet, kFtp);
                continue;
            }
            EXPECT_EQ(boxes.texts, QStringList{QString::fromUtf8(r.message)});
            EXPECT_EQ(sheet.focusWidget(), Edit(sheet, kFtp, r.id));
        }
        ClickOk(sheet);
    });
    EXPECT_EQ(StoredInt("FTP", "Protocol"), VIZO_PROTOCOL_S3);
    EXPECT_EQ(StoredString("FTP", "Server"), "https://s3.example/cams");
    EXPECT_EQ(StoredString("FTP", "Region"), "eu-central-1");
}

// The Destinations page: the FTP page's controls, one destination at a time;
// one in use is checked before another is shown, one not in use never.
TEST_F(SettingsDialogTest, DestinationsPageEditsEachInTheSameControls)
{
    enum { kChoose = 1100, kUse = 1102, kMaxWidth = 1103, kUsername = 1005 };
    u.m_destinations[2].strServer = QStringLiteral("not checked: not in use");
    u.m_destinations[2].transport.nProtocol = VIZO_PROTOCOL_S3;
    RunSettings([&](CSettings& sheet) {
        ClickTab(sheet, kDestinations);
        CPropertyPage* page = sheet.GetPage(kDestinations);
        ASSERT_NE(page->findChild<CDestinationBox*>(), nullptr);
        auto* choose = Ctl<QComboBox>(sheet, kDestinations, kChoose);
        EXPECT_FALSE(Edit(sheet, kDestinations, kServer)->isEnabled()) << "not in use";

        choose->setCurrentIndex(1);
        ClickButton(Button(sheet, kDestinations, kUse));
        EXPECT_TRUE(Edit(sheet, kDestinations, kServer)->isEnabled());
        Ctl<QComboBox>(sheet, kDestinations, kProtocol)->setCurrentIndex(VIZO_PROTOCOL_WEBDAV);
        TypeInto(Edit(sheet, kDestinations, kServer), "dav.example/cams");
        TypeInto(Edit(sheet, kDestinations, kUsername), "cam");
        TypeInto(Edit(sheet, kDestinations, kMaxWidth), "160");
        // What the Test button reads: the values shown, nothing stored yet.
        const FtpDestination shown = page->findChild<CDestinationBox*>()->Current();
        EXPECT_EQ(shown.transport.nProtocol, VIZO_PROTOCOL_WEBDAV);
        EXPECT_EQ(shown.strUsername, "cam");
        EXPECT_TRUE(writes().isEmpty());

        boxes.texts.clear();
        choose->setCurrentIndex(2);
        EXPECT_EQ(choose->currentIndex(), 1) << "the bad address keeps destination 3 shown";
        EXPECT_EQ(boxes.texts.size(), 1);
        EXPECT_EQ(sheet.focusWidget(), Edit(sheet, kDestinations, kServer));
        TypeInto(Edit(sheet, kDestinations, kServer), "http://dav.example/cams");
        choose->setCurrentIndex(2);
        ASSERT_EQ(choose->currentIndex(), 2);
        EXPECT_EQ(Edit(sheet, kDestinations, kServer)->text(), "not checked: not in use");
        EXPECT_FALSE(Edit(sheet, kDestinations, kRegion)->isHidden()) << "its own kind's fields";
        EXPECT_EQ(Edit(sheet, kDestinations, kMaxWidth)->text(), "0");
        choose->setCurrentIndex(1);
        EXPECT_EQ(Edit(sheet, kDestinations, kMaxWidth)->text(), "160");
        ClickOk(sheet);
    });
    EXPECT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(writes(),
              (QStringList{"Destination 3/Use", "Destination 3/Protocol", "Destination 3/Server",
                           "Destination 3/Username", "Destination 3/Max Width"}));
    EXPECT_EQ(u.m_destinations[1].nMaxWidth, 160);
    EXPECT_EQ(StoredString("Destination 3", "Server"), "http://dav.example/cams");
}
