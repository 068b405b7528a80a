// The main window and the log operations every handler reports through.
#pragma once

#include <QStatusBar>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "controls.hpp"
#include "device_path.hpp"
#include "log_view.hpp"
#include "port_discovery.hpp"
#include "settings_file.hpp"
#include "text.hpp"
#include "transcript.hpp"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

class TCnRS232;
class TIniOptions;

namespace beacon {

// What the window takes from its surroundings; tests point it elsewhere.
struct FormEnvironment {
    Text configDirectory;      // the executable's, for config.ini beside it; with its separator
    Text userConfigDirectory;  // the per-user one for config.ini, with its separator; "": none
    std::function<PortSnapshot()> portSource;  // the port map and the present devices
    Text deviceDirectory = kDeviceDirectory;   // where port names live off Windows
};

// Where the window's log goes when another thread hands it a line: a
// callable run on the GUI thread, taking the text in code page 936.
using LogSink = std::function<void(Text)>;

}  // namespace beacon

// The window's controls keep the names of its design; what each is for:
//   Comm1          the serial link to the module's adapter
//   Label3         "通信端口", the port label: a double-click rebuilds the port list
//   cbb_COM        the port list: "刷新" first, then the USB serial ports
//   btnOpen        "打开"/"关闭": opens or closes the selected port
//   Label1, edtname, btnSetName   the module's Bluetooth name and its "设置"
//   Label2, edtmac, btnSetMac     its MAC address and its "设置"
//   btnreboot      "重启": reboots the module
//   CnAALinkLabel1 the USB driver download link
//   Image1, Label8 the QR picture of the phone app and its caption
//   GroupBox1      "iBeacon": Label4/edtuuid the UUID, Label5/edtMajor the
//                  major, Label6/edtminor the minor, Label7/edtsign the
//                  (hidden) signal value, btnSetIbeacon the paced write
//   Memo1          the log; a double-click clears it
//   StatusBar1     the last status line; a double-click shows the transcript
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(beacon::FormEnvironment environment);
    ~TForm1() override;

    // Components, named as in the window's design.
    TCnRS232* Comm1;
    QLineEdit* edtname;
    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* edtmac;
    QPushButton* btnSetName;
    QPushButton* btnSetMac;
    QStatusBar* StatusBar1;
    QComboBox* cbb_COM;
    QPushButton* btnOpen;
    QLabel* Label3;
    QPushButton* btnreboot;
    QGroupBox* GroupBox1;
    QLabel* Label4;
    QLineEdit* edtuuid;
    QPushButton* btnSetIbeacon;
    QLabel* Label5;
    QLineEdit* edtMajor;
    QLabel* Label6;
    QLineEdit* edtminor;
    beacon::LogView* Memo1;
    QLabel* Label7;
    QLineEdit* edtsign;
    TCnAALinkLabel* CnAALinkLabel1;
    QLabel* Image1;
    QLabel* Label8;

    // The settings record: created by FormCreate, saved by FormClose.
    std::unique_ptr<TIniOptions> IniOptions;
    // Everything received on the serial link since the window was created, up
    // to its bound.
    beacon::Transcript ReceivedText;

    void Comm1ReceiveData(QObject* Sender, const char* Buffer, std::uint16_t BufferLength);
    void btnOpenClick(QObject* Sender);
    void btnSetNameClick(QObject* Sender);
    void btnSetMacClick(QObject* Sender);
    void btnrebootClick(QObject* Sender);
    void btnSetIbeaconClick(QObject* Sender);
    void StatusBar1DblClick(QObject* Sender);
    void Memo1DblClick(QObject* Sender);
    void Label3DblClick(QObject* Sender);
    void cbb_COMSelect(QObject* Sender);
    void FormClose(QObject* Sender);
    void FormCreate(QObject* Sender);
    void Comm1RequestHangup(QObject* Sender);

    // Rebuilds the port list: "刷新", then the USB serial ports present.
    void RefreshPortList();

    // Adds text as a new log line and shows it in the status bar.
    void ReportStatus(Text text);
    // ReportStatus for a text already in Unicode: the program's own fixed
    // messages, which need no trip through the code page and its converter.
    void ShowStatus(const QString& line);
    // Adds text as a new log line.
    void AppendLog(Text text);
    // AppendLog for another thread's hand-over, run on the GUI thread: adds
    // to this window's log while it exists and does nothing once it is gone.
    beacon::LogSink LogSink();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildDesign();
    void WireEvents();
    // The command buttons a change of the link's state touches: closing
    // touches MAC and name only, a failed open or a hang-up all but reboot.
    enum class CommandButtons { MacAndName, AllButReboot, All };
    void EnableCommandButtons(CommandButtons which, bool enabled);
    // Writes one command; a text too long for one write is not sent at all.
    bool WriteCommand(const Text& command);
    // config.ini to read at start-up and to save at close.
    beacon::SettingsPaths ConfigPaths() const;

    beacon::FormEnvironment environment_;
};

// Creates the main window and runs FormCreate; an exception from FormCreate
// is shown in the error box and the window opens all the same.
TForm1* CreateMainForm(beacon::FormEnvironment environment);

// The program's build date as year-month-day.
Text BuildDateText();
