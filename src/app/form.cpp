#include "form.hpp"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

#include "codepage.hpp"
#include "error_box.hpp"
#include "shell_text.hpp"

#ifndef BEACON_DOWNLOAD_HOST
#define BEACON_DOWNLOAD_HOST "download.quarvelint.example"
#endif

TForm1* Form1 = nullptr;
const char* const kVersionTag = "104";

namespace {

const QString kDesignedCaption = QStringLiteral("配置软件");
const QString kNumberHint = QStringLiteral("123456 or  0X1234");

TLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry)
{
    auto* label = new TLabel(text, parent);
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
    edit->setCursorPosition(0);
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

TForm1::TForm1(QWidget* parent) : QWidget(parent, Qt::Window)
{
    Form1 = this;
    try {
        BuildDesign();
        WireEvents();
    } catch (...) {
        Form1 = nullptr;
        throw;
    }
}

TForm1::~TForm1()
{
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::BuildDesign()
{
    setObjectName(QStringLiteral("Form1"));
    // A dialog frame: title bar with a close box only, no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(kDesignedCaption);
    setWindowIcon(QIcon(QStringLiteral(":/icon.png")));
    setFixedSize(528, 428);
    move(364, 173);
    QFont designFont;
    // The designed face where it exists, then faces close to it, then a CJK one.
    designFont.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                            QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"),
                            QStringLiteral("WenQuanYi Micro Hei")});
    designFont.setPixelSize(11);
    setFont(designFont);
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    setPalette(face);
    setAutoFillBackground(true);

    // Creation order as designed: later controls lie above earlier ones.
    Label1 = MakeLabel(this, "Label1", QStringLiteral("蓝牙名称"), {56, 56, 73, 13});
    Label2 = MakeLabel(this, "Label2", QStringLiteral("蓝牙MAC地址"), {56, 88, 89, 13});
    Label3 = MakeLabel(this, "Label3", QStringLiteral("通信端口"), {56, 24, 73, 13});
    CnAALinkLabel1 =
        new TCnAALinkLabel(QStringLiteral("USB驱动下载 "),
                           QUrl(QStringLiteral("http://" BEACON_DOWNLOAD_HOST "/NetDisk/down/id/315")), this);
    CnAALinkLabel1->setObjectName(QStringLiteral("CnAALinkLabel1"));
    CnAALinkLabel1->setGeometry(176, 128, 65, 13);
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(395, 16, 100, 100);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setPixmap(
        QPixmap(QStringLiteral(":/qr.jpg")).scaled(100, 100, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    Label8 = MakeLabel(this, "Label8", QStringLiteral("蓝牙UUID MAC查看APP:Lumentrix"), {385, 120, 135, 13});
    Label8->setToolTip(QStringLiteral("ID MAC查看APP:Lumentrix"));
    edtname = MakeEdit(this, "edtname", QStringLiteral("BTMAC"), {160, 52, 105, 21});
    edtmac = MakeEdit(this, "edtmac", QStringLiteral("ac233f2836c1 "), {160, 84, 105, 21});
    btnSetName = MakeButton(this, "btnSetName", QStringLiteral("设置"), {296, 48, 75, 25}, false);
    btnSetMac = MakeButton(this, "btnSetMac", QStringLiteral("设置"), {296, 80, 75, 25}, false);
    StatusBar1 = new TStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setGeometry(0, 409, 528, 19);
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setFocusPolicy(Qt::NoFocus);
    cbb_COM = new QComboBox(this);
    cbb_COM->setObjectName(QStringLiteral("cbb_COM"));
    cbb_COM->setEditable(true);
    cbb_COM->setInsertPolicy(QComboBox::NoInsert);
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
    edtsign->setVisible(false);

    Memo1 = new TMemo(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(40, 280, 457, 121);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);

    // Focus order as designed; the group's children take the group's place.
    QWidget* const tabOrder[] = {edtname, edtmac,        btnSetName, btnSetMac, cbb_COM, btnOpen, btnreboot,
                                 edtuuid, btnSetIbeacon, edtMajor,   edtminor,  edtsign, Memo1};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void TForm1::WireEvents()
{
    connect(Memo1, &TMemo::dblClicked, this, [this] { Guarded([this] { Memo1DblClick(Memo1); }); });
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // A close step that fails keeps the window open.
    try {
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
}

void TForm1::FormClose(QObject*) {}

void TForm1::Memo1DblClick(QObject*)
{
    Memo1->clear();
}

TForm1* CreateMainForm()
{
    auto* form = new TForm1;
    Guarded([form] { form->FormCreate(form); });
    return form;
}

void ReportStatus(Text text)
{
    const QString line = FromAnsi(text);
    Form1->Memo1->AddLine(line);
    Form1->StatusBar1->showMessage(line);
}

void AppendLog(Text text)
{
    if (Form1 == nullptr) return;
    Form1->Memo1->AddLine(FromAnsi(text));
}

Text BuildDateText()
{
    return BuildDateFromCompilerText(__DATE__);
}
