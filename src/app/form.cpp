/*
 * Builds the main window, loads and saves its settings, opens and closes the serial port and turns
 * the boxes' texts into commands for the module. CreateMainForm first constructs the window, which
 * creates the controls and then connects them, and after that runs FormCreate to fill them.
 * Control events reach their handlers through Guarded. Handlers send through WriteCommand and
 * report through ShowStatus, which feeds both the log and the status bar. Received bytes go the
 * same way to the operator and are also collected in ReceivedText, which a double-click on the
 * status bar shows.
 */
#include "form.hpp"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <cstring>
#include <limits>

#include "build_settings.hpp"
#include "cn_rs232.hpp"
#include "codepage.hpp"
#include "commands.hpp"
#include "error_box.hpp"
#include "icon_pixels.hpp"
#include "ini_options_file.hpp"
#include "input_rules.hpp"
#include "integer_text.hpp"
#include "mac.hpp"
#include "module_sequence.hpp"
#include "qr_pixels.hpp"
#include "shell_text.hpp"

namespace {

const QString kDesignedCaption = QStringLiteral("配置软件");
const QString kNumberHint = QStringLiteral("123456 or  0X1234");
const QString kRefreshEntry = QStringLiteral("刷新");
// btnOpenClick compares the button's text with this to tell opening from closing. The literal
// BuildDesign gives btnOpen must stay equal to it, or the first click would take the closing
// branch.
const QString kOpenCaption = QStringLiteral("打开");
const char kNotOpen[] = "端口未打开,请确认已安装USB驱动且硬件已插入USB";

// Source texts are UTF-8; the program's texts are code page 936.
Text Ansi(const char* utf8)
{
    return ToAnsi(QString::fromUtf8(utf8));
}

// What the operator can do about a failed open, in the window's words.
const beacon::OpenAdviceTexts kOpenAdvice = {
    QStringLiteral("没有使用该端口的权限：请安装本软件的安装包后重新插入USB设备，"
                   "或用 sudo adduser 用户名 dialout 把当前用户加入 dialout 组后重新登录"),
    QStringLiteral("端口正被另一个程序占用，请先关闭该程序"),
    QStringLiteral("端口正被另一个程序（%1）占用，请先关闭该程序"),
    QStringLiteral("找不到该端口的设备，可能已被拔出：请插入USB设备后刷新端口列表"),
};

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(geometry);
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const QString& text, QRect geometry)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(geometry);
    edit->setMaxLength(std::numeric_limits<int>::max());  // the edits have no length limit
    // Shows a text longer than its box from the start; QLineEdit would otherwise leave the cursor,
    // and the visible part, at the end.
    edit->setCursorPosition(0);
    beacon::KeepFirstLineOfInserts(edit);
    return edit;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, QRect geometry, bool enabled)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    button->setEnabled(enabled);
    return button;
}

}  // namespace

TForm1::TForm1(beacon::FormEnvironment environment)
    : QWidget(nullptr, Qt::Window),
      ReceivedText([] { return Ansi("……（更早收到的内容已丢弃）\n"); }),
      environment_(std::move(environment))
{
    // The order matters: boxes need an owner before anything can fail, BuildDesign reads
    // environment_, and WireEvents connects the controls BuildDesign has created.
    SetBoxOwner(this);
    BuildDesign();
    WireEvents();
}

TForm1::~TForm1() = default;

void TForm1::BuildDesign()
{
    setObjectName(QStringLiteral("Form1"));
    // A dialog frame: title bar with a close box only, no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(kDesignedCaption);
    setWindowIcon(QIcon(QPixmap::fromImage(beacon::pictures::IconImage())));
    setFixedSize(528, 428);
    move(364, 173);
    QFont designFont;
    // The designed face, then faces close to it: only those the system can
    // have, since every missing one costs a font lookup at start.
#ifdef _WIN32
    designFont.setFamilies(
        {QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma")});
#else
    designFont.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei")});
#endif
    // In pixels, like the fixed geometries below, so that the texts keep their proportion to the
    // controls whatever the screen's DPI.
    designFont.setPixelSize(11);
    setFont(designFont);
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);

    Comm1 = new TCnRS232(this);
    Comm1->setObjectName(QStringLiteral("Comm1"));
    Comm1->DeviceDirectory = environment_.deviceDirectory;

    // Creation order as designed: later controls lie above earlier ones.
    Label1 = MakeLabel(this, "Label1", QStringLiteral("蓝牙名称"), {56, 56, 73, 13});
    Label2 = MakeLabel(this, "Label2", QStringLiteral("蓝牙MAC地址"), {56, 88, 89, 13});
    Label3 = MakeLabel(this, "Label3", QStringLiteral("通信端口"), {56, 24, 73, 13});
    CnAALinkLabel1 = new TCnAALinkLabel(
        QStringLiteral("USB驱动下载 "),
        QUrl(QStringLiteral("http://%1/NetDisk/down/id/315").arg(QLatin1String(beacon::kDownloadHost))),
        this);
    CnAALinkLabel1->setObjectName(QStringLiteral("CnAALinkLabel1"));
    CnAALinkLabel1->setGeometry(176, 128, 65, 13);
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(395, 16, 100, 100);
    Image1->setAlignment(Qt::AlignCenter);
    // Stored already scaled to fit the box: nothing to decode or scale at start.
    Image1->setPixmap(QPixmap::fromImage(beacon::pictures::QrImage()));
    Label8 = MakeLabel(this, "Label8", QStringLiteral("蓝牙UUID MAC查看APP:Lumentrix"), {385, 120, 135, 13});
    Label8->setToolTip(QStringLiteral("ID MAC查看APP:Lumentrix"));
    edtname = MakeEdit(this, "edtname", QStringLiteral("BTMAC"), {160, 52, 105, 21});
    edtmac = MakeEdit(this, "edtmac", QStringLiteral("ac233f2836c1 "), {160, 84, 105, 21});
    btnSetName = MakeButton(this, "btnSetName", QStringLiteral("设置"), {296, 48, 75, 25}, false);
    btnSetMac = MakeButton(this, "btnSetMac", QStringLiteral("设置"), {296, 80, 75, 25}, false);
    StatusBar1 = new beacon::StatusLine(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setGeometry(0, 409, 528, 19);
    // A size grip is a child widget of the bar, and StatusLine::ShownPart falls back to laying out
    // the whole message as soon as it finds one.
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setFocusPolicy(Qt::NoFocus);
    cbb_COM = new QComboBox(this);
    cbb_COM->setObjectName(QStringLiteral("cbb_COM"));
    cbb_COM->setEditable(true);
    // Typed text never becomes an entry, so the list holds just the refresh entry and the ports
    // found.
    cbb_COM->setInsertPolicy(QComboBox::NoInsert);
    beacon::KeepFirstLineOfInserts(cbb_COM->lineEdit());
    beacon::IgnoreReturnInEditField(cbb_COM);
    cbb_COM->setGeometry(160, 16, 105, 21);
    btnOpen = MakeButton(this, "btnOpen", QStringLiteral("打开"), {296, 16, 73, 25}, true);
    btnreboot = MakeButton(this, "btnreboot", QStringLiteral("重启"), {296, 120, 75, 25}, false);

    GroupBox1 = new QGroupBox(QStringLiteral("iBeacon"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(40, 152, 457, 121);
    Label4 = MakeLabel(GroupBox1, "Label4", QStringLiteral("UUID: "), {32, 32, 32, 13});
    Label5 = MakeLabel(GroupBox1, "Label5", QStringLiteral("Major"), {40, 76, 49, 13});
    Label6 = MakeLabel(GroupBox1, "Label6", QStringLiteral("Mimor"), {145, 75, 34, 13});
    Label7 = MakeLabel(GroupBox1, "Label7", QStringLiteral("IBSING"), {242, 77, 41, 13});
    Label7->setToolTip(QStringLiteral("一米时信号标定值"));
    Label7->setVisible(false);
    edtuuid =
        MakeEdit(GroupBox1, "edtuuid", QStringLiteral("fda50693a4e24fb1afcfc6eb07647825"), {72, 27, 273, 21});
    btnSetIbeacon = MakeButton(GroupBox1, "btnSetIbeacon", QStringLiteral("设置"), {368, 32, 67, 65}, false);
    edtMajor = MakeEdit(GroupBox1, "edtMajor", QStringLiteral("10001"), {77, 71, 57, 21});
    edtMajor->setToolTip(kNumberHint);
    edtminor = MakeEdit(GroupBox1, "edtminor", QStringLiteral("19641"), {179, 72, 46, 21});
    edtminor->setToolTip(kNumberHint);
    edtsign = MakeEdit(GroupBox1, "edtsign", QStringLiteral("-65"), {288, 71, 46, 21});
    edtsign->setToolTip(kNumberHint);
    // The box and its label are hidden, yet its value is still loaded by FormCreate and must parse
    // in FormClose, which saves it. No command sent by btnSetIbeaconClick uses it.
    edtsign->setVisible(false);

    Memo1 = new beacon::LogView(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->SetDropMark(QStringLiteral("……（更早的日志已丢弃）"));
    Memo1->setGeometry(40, 280, 457, 121);
    // The log view keeps its vertical scroll bar on, wraps long lines at its
    // width, and lets a tab move on, as every other control does.

    // Focus order as designed; the group's children take the group's place.
    QWidget* const tabOrder[] = {edtname, edtmac,        btnSetName, btnSetMac, cbb_COM, btnOpen, btnreboot,
                                 edtuuid, btnSetIbeacon, edtMajor,   edtminor,  edtsign, Memo1};
    // Links neighbours pairwise, so the array's order is the whole focus chain; it runs last
    // because the controls must exist.
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void TForm1::WireEvents()
{
    // Each event runs its one handler inside the guard that shows the error box.
    const auto wire = [this](auto* sender, auto signal, void (TForm1::*handler)(QObject*)) {
        // Sender and handler are captured by value because wire's parameters are gone when the
        // signal comes. The inner lambda may capture by reference, as Guarded calls it at once.
        // The signal's own arguments are dropped.
        connect(sender, signal, this,
                [this, sender, handler] { Guarded([&] { (this->*handler)(sender); }); });
    };
    // A double-click handler gets the clicked control as its sender.
    const auto wireDoubleClick = [this](QWidget* control, void (TForm1::*handler)(QObject*)) {
        // The filter becomes a child of the control it watches and is deleted with it.
        connect(new beacon::DoubleClickFilter(control), &beacon::DoubleClickFilter::DoubleClicked, this,
                [this, control, handler] { Guarded([&] { (this->*handler)(control); }); });
    };
    wire(Memo1, &beacon::LogView::DblClicked, &TForm1::Memo1DblClick);
    wireDoubleClick(Label3, &TForm1::Label3DblClick);
    wire(cbb_COM, &QComboBox::activated, &TForm1::cbb_COMSelect);
    wire(btnOpen, &QPushButton::clicked, &TForm1::btnOpenClick);
    wire(btnSetName, &QPushButton::clicked, &TForm1::btnSetNameClick);
    wire(btnSetMac, &QPushButton::clicked, &TForm1::btnSetMacClick);
    wire(btnreboot, &QPushButton::clicked, &TForm1::btnrebootClick);
    wire(btnSetIbeacon, &QPushButton::clicked, &TForm1::btnSetIbeaconClick);
    wireDoubleClick(StatusBar1, &TForm1::StatusBar1DblClick);
    Comm1->OnReceiveData = [this](QObject* sender, const char* buffer, std::uint16_t length) {
        Guarded([&] { Comm1ReceiveData(sender, buffer, length); });
    };
    Comm1->OnRequestHangup = [this](QObject* sender) { Guarded([&] { Comm1RequestHangup(sender); }); };
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // A close step that fails keeps the window open.
    try {
        // Guarded would not do here: it swallows the exception, the close event would stay
        // accepted as Qt delivers it, and the window would close with its settings unsaved.
        FormClose(this);
        event->accept();
    } catch (...) {
        event->ignore();
        ShowCurrentException();
    }
}

void TForm1::FormCreate(QObject*)
{
    setWindowTitle(kDesignedCaption + QString::fromLatin1(kVersionTag));
    ReportStatus(BuildDateText());
    IniOptions = std::make_unique<TIniOptions>();
    IniOptions->LoadFromIni(ConfigPaths().readPath);
    // The name decides for all six boxes: when it is empty the designed texts stay, even if a MAC
    // or UUID was loaded.
    if (!IniOptions->Name.empty()) {
        beacon::SetFirstLine(edtname, FromAnsi(IniOptions->Name));
        beacon::SetFirstLine(edtmac, FromAnsi(IniOptions->Mac));
        edtMajor->setText(FromAnsi(DecimalText(IniOptions->Major)));
        edtminor->setText(FromAnsi(DecimalText(IniOptions->Minor)));
        beacon::SetFirstLine(edtuuid, FromAnsi(IniOptions->Uuid));
        edtsign->setText(FromAnsi(DecimalText(IniOptions->Sign)));
    }
    RefreshPortList();
    // The refresh entry is in the list even when no port is found, so a count of 1 means no ports.
    if (cbb_COM->count() <= 1)
        ShowStatus(QString::fromUtf8("未检测到通信端口，请确认已经安装USB驱动且USB设备已插入电脑"));
    // The update check is started by the program around the window, once the
    // window has first been painted (StartUpdateCheckAfterFirstPaint).
}

void TForm1::FormClose(QObject*)
{
    // Still null if FormCreate failed before creating the options; the window then closes without
    // saving.
    if (IniOptions == nullptr) return;
    IniOptions->Name = ToAnsi(edtname->text());
    IniOptions->Mac = ToAnsi(edtmac->text());
    IniOptions->Major = ParseIntegerText(ToAnsi(edtMajor->text()));
    IniOptions->Minor = ParseIntegerText(ToAnsi(edtminor->text()));
    IniOptions->Uuid = ToAnsi(edtuuid->text());
    IniOptions->Sign = ParseIntegerText(ToAnsi(edtsign->text()));
    // Comes after all the parsing, so a number that raises an exception leaves the file unwritten,
    // though the fields assigned before it have already changed in memory.
    IniOptions->SaveToIni(ConfigPaths().savePath);
}

beacon::SettingsPaths TForm1::ConfigPaths() const
{
    return beacon::ChooseSettingsPaths(environment_.configDirectory, environment_.userConfigDirectory);
}

void TForm1::RefreshPortList()
{
    const beacon::PortListResult ports = beacon::BuildPortList(environment_.portSource());
    cbb_COM->clear();
    cbb_COM->clearEditText();
    cbb_COM->addItem(kRefreshEntry);
    for (const Text& port : ports.entries) cbb_COM->addItem(FromAnsi(port));
    // Used as an index into the combo box, so it has to count the refresh entry at 0: with COM3
    // and COM5 found, COM3 is at 1 and COM5 at 2.
    const int selected = beacon::PortListSelection(ports);
    if (selected < 0) {
        ShowStatus(QString::fromUtf8("检测不到设备，请确认已安装USB驱动并已插入设备"));
        // QComboBox selects the first item added to an empty list, so without this the refresh
        // entry would stand in the field as if it were a port.
        cbb_COM->setCurrentIndex(-1);
        cbb_COM->clearEditText();
    } else {
        // A selection made here is no pick: QComboBox::activated stays quiet.
        cbb_COM->setCurrentIndex(selected);
    }
}

void TForm1::Label3DblClick(QObject*)
{
    RefreshPortList();
}

void TForm1::cbb_COMSelect(QObject*)
{
    if (cbb_COM->currentText() == kRefreshEntry) RefreshPortList();
}

void TForm1::btnOpenClick(QObject*)
{
    // The caption, not Connected(), decides what a click does, so code that closes the port must
    // also put the caption back, as Comm1RequestHangup does. After closing, the iBeacon and reboot
    // buttons keep their state; their handlers return at once while the port is closed.
    if (btnOpen->text() != kOpenCaption) {
        Comm1->StopComm();
        btnOpen->setText(kOpenCaption);
        EnableCommandButtons(CommandButtons::MacAndName, false);
        return;
    }
    // The port is taken from the selected entry, not from the text in the edit field. With nothing
    // selected the name is empty and the prefix stands alone.
    const int selected = cbb_COM->currentIndex();
    const Text port = selected >= 0 ? ToAnsi(cbb_COM->itemText(selected)) : Text();
    Comm1->CommName = beacon::kDevicePrefix + port;
    if (!Comm1->Connected()) {
        try {
            Comm1->StartComm();
        } catch (const ERS232Error&) {
            // Reported below as a failed open, without a box.
        }
    }
    // Asks the port itself rather than noting whether StartComm threw, so a port that was already
    // open counts as success too. Exceptions other than ERS232Error never get here; they go to the
    // guard's box.
    if (Comm1->Connected()) {
        ShowStatus(QString::fromUtf8("端口打开成功"));
        btnOpen->setText(QStringLiteral("关闭"));
        EnableCommandButtons(CommandButtons::All, true);
    } else {
        ShowStatus(QString::fromUtf8("端口打开失败"));
        const QString advice = beacon::OpenFailureAdvice(Comm1->LastOpenFailure(), kOpenAdvice);
        if (!advice.isEmpty()) ReportStatus(ToAnsi(advice));
        EnableCommandButtons(CommandButtons::AllButReboot, false);
    }
}

// MacAndName sets two buttons, AllButReboot adds the iBeacon button and All adds the reboot button
// as well. Buttons outside the chosen set keep their present state.
void TForm1::EnableCommandButtons(CommandButtons which, bool enabled)
{
    btnSetMac->setEnabled(enabled);
    btnSetName->setEnabled(enabled);
    if (which == CommandButtons::MacAndName) return;
    btnSetIbeacon->setEnabled(enabled);
    if (which == CommandButtons::All) btnreboot->setEnabled(enabled);
}

void TForm1::Comm1ReceiveData(QObject*, const char* Buffer, std::uint16_t BufferLength)
{
    if (BufferLength == 0) return;
    // The text ends at the first zero byte; nothing is decoded.
    const Text text(Buffer, ::strnlen(Buffer, BufferLength));
    // For the five bytes O, K, 0, A, B this shows "OK". A chunk that begins with a zero byte still
    // adds an empty line, here and in ReceivedText.
    ReportStatus(text);
    // Each chunk gets its own line end, so a reply arriving as "AB" and "CD" is kept as two lines.
    ReceivedText.Append(text + '\n');
}

void TForm1::Comm1RequestHangup(QObject*)
{
    ShowStatus(QString::fromUtf8("连接已断开"));
    EnableCommandButtons(CommandButtons::AllButReboot, false);
    btnOpen->setText(kOpenCaption);
    // StopComm requests no hang-up, so this does not call the handler again. The caption has been
    // reset above, and the next click on btnOpen opens the port anew.
    Comm1->StopComm();
}

bool TForm1::WriteCommand(const Text& command)
{
    // Must come before the cast below, which keeps only 16 bits: 65,536 bytes would be passed as a
    // length of 0. False means too long and nothing else; a closed port still gives true.
    if (!FitsOneWrite(command)) {
        ShowStatus(QString::fromUtf8("命令过长（超过65535字节），未发送"));
        return false;
    }
    // The result is not looked at: a closed port simply takes nothing.
    Comm1->WriteCommData(command.data(), static_cast<std::uint16_t>(command.size()));
    return true;
}

void TForm1::btnSetNameClick(QObject*)
{
    // Trimmed in the program's code page and turned into UTF-8 only for the command. An empty name
    // returns silently, before the port is looked at.
    const Text name = Trim(ToAnsi(edtname->text()));
    if (name.empty()) return;
    if (!Comm1->Connected()) {
        ShowStatus(QString::fromUtf8(kNotOpen));
        return;
    }
    if (!WriteCommand(SetNameCommand(AnsiToUtf8(name)))) return;
    ShowStatus(QString::fromUtf8("设置完毕"));
}

void TForm1::btnSetMacClick(QObject*)
{
    // Tested before the text, so with the port closed a wrong MAC brings only the status line and
    // no box.
    if (!Comm1->Connected()) {
        ShowStatus(QString::fromUtf8(kNotOpen));
        return;
    }
    const Text mac = CleanMac(ToAnsi(edtmac->text()));
    if (!IsValidMacLength(mac)) {
        ShowMessage(QStringLiteral("MAC不正确 示例：11:22:33:44:55:66"));
        return;
    }
    if (!WriteCommand(SetMacCommand(mac))) return;
    ShowStatus(QString::fromUtf8("设置完毕"));
}

void TForm1::btnrebootClick(QObject*)
{
    if (!Comm1->Connected()) return;
    WriteCommand(RebootCommand());
    ShowStatus(QString::fromUtf8("已重启"));
}

void TForm1::btnSetIbeaconClick(QObject*)
{
    if (!Comm1->Connected()) return;
    // The commands, their order and the waits come from the module's sequence;
    // each step adds the window's own part: its log lines and the reading and
    // checking of its box, read at that step and not before. The GUI thread
    // sleeps through each wait and lets waiting events run only where the
    // step says so.
    for (const beacon::SequenceStep& step : beacon::IbeaconSequence()) {
        switch (step.command) {
            case beacon::StepCommand::IbeaconUuid:
                ShowStatus(QString::fromUtf8("设置UUID..."));
                // The one write whose result can end the sequence: the text comes from a box
                // without a length limit.
                if (!WriteCommand(IbeaconUuidCommand(UuidArgument(ToAnsi(edtuuid->text()))))) return;
                break;
            case beacon::StepCommand::IbeaconMajor: {
                ShowStatus(QString::fromUtf8("设置MAJOR..."));
                const Text major = Trim(ToAnsi(edtMajor->text()));
                if (major.empty()) {
                    ShowStatus(QString::fromUtf8("major长度不正确"));
                    // Leaves the sequence midway: commands of earlier steps have been written and
                    // are not taken back, and the later steps are not sent. An empty minor does
                    // the same.
                    return;
                }
                WriteCommand(IbeaconMajorCommand(ParseIntegerText(major)));
                break;
            }
            case beacon::StepCommand::IbeaconMinor: {
                const Text minor = Trim(ToAnsi(edtminor->text()));
                if (minor.empty()) {
                    ShowStatus(QString::fromUtf8("minor长度不正确"));
                    return;
                }
                // Parsed before the status line, so a text that raises an exception leaves no line
                // saying the minor is being set.
                const std::int32_t minorValue = ParseIntegerText(minor);
                ShowStatus(QString::fromUtf8("设置MINOR..."));
                WriteCommand(IbeaconMinorCommand(minorValue));
                break;
            }
            case beacon::StepCommand::Closing:
                WriteCommand(ClosingCommand());
                break;
            case beacon::StepCommand::Reboot:
                ShowStatus(QString::fromUtf8("设置完毕,重新模块"));
                btnrebootClick(nullptr);  // tests the link again itself
                break;
        }
        // The wait must not be negative, since the cast would turn -1 into an enormous sleep.
        QThread::msleep(static_cast<unsigned long>(step.waitMs));
        // Other handlers can run inside this call, a hang-up among them. The steps after it then
        // write to a closed port, which takes nothing, and the reboot step stops at its own test.
        if (step.pumpAfter) QCoreApplication::processEvents();
    }
}

void TForm1::StatusBar1DblClick(QObject*)
{
    ShowMessage(FromAnsi(ReceivedText.Contents()));
}

void TForm1::Memo1DblClick(QObject*)
{
    Memo1->Clear();
}

TForm1* CreateMainForm(beacon::FormEnvironment environment)
{
    // The window has no parent, so the caller owns it. Only FormCreate is guarded: if it fails, a
    // box appears and the window is still returned with what was set so far, while an exception
    // from the constructor reaches the caller.
    auto* form = new TForm1(std::move(environment));
    Guarded([form] { form->FormCreate(form); });
    return form;
}

void TForm1::ReportStatus(Text text)
{
    ShowStatus(FromAnsi(text));
}

void TForm1::ShowStatus(const QString& line)
{
    Memo1->AddLine(line);
    // Shown without a timeout, so the line stays until the next message replaces it.
    StatusBar1->showMessage(line);
}

void TForm1::AppendLog(Text text)
{
    // Writes to the log alone; the status bar keeps its message.
    Memo1->AddLine(FromAnsi(text));
}

beacon::LogSink TForm1::LogSink()
{
    // The sink may outlive the window: QPointer becomes null when the window is destroyed, and a
    // late text is dropped. It does not protect against other threads, so the sink must be called
    // on the window's thread.
    return [window = QPointer<TForm1>(this)](Text text) {
        if (window) window->AppendLog(std::move(text));
    };
}

Text BuildDateText()
{
    // __DATE__ is expanded when this source file is compiled, so rebuilding other files alone
    // leaves the shown date as it was. The compiler pads a day below 10 with a space.
    return BuildDateFromCompilerText(__DATE__);
}
