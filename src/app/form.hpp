// The main window and the log operations every handler reports through.
#pragma once

#include <QWidget>

#include "controls.hpp"
#include "text.hpp"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls, named as in the window's design.
    QLineEdit* edtname;
    TLabel* Label1;
    TLabel* Label2;
    QLineEdit* edtmac;
    QPushButton* btnSetName;
    QPushButton* btnSetMac;
    TStatusBar* StatusBar1;
    QComboBox* cbb_COM;
    QPushButton* btnOpen;
    TLabel* Label3;
    QPushButton* btnreboot;
    QGroupBox* GroupBox1;
    TLabel* Label4;
    QLineEdit* edtuuid;
    QPushButton* btnSetIbeacon;
    TLabel* Label5;
    QLineEdit* edtMajor;
    TLabel* Label6;
    QLineEdit* edtminor;
    TMemo* Memo1;
    TLabel* Label7;
    QLineEdit* edtsign;
    TCnAALinkLabel* CnAALinkLabel1;
    QLabel* Image1;
    TLabel* Label8;

    void Memo1DblClick(QObject* Sender);
    void FormClose(QObject* Sender);
    void FormCreate(QObject* Sender);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildDesign();
    void WireEvents();
};

// The main window; set while it exists.
extern TForm1* Form1;

// The version tag, shown in the caption and sent with the update query.
extern const char* const kVersionTag;

// Creates the main window (setting Form1) and runs FormCreate; an exception
// from FormCreate is shown in the error box and the window opens all the same.
TForm1* CreateMainForm();

// Adds text as a new log line and shows it in the status bar.
void ReportStatus(Text text);
// Adds text as a new log line; does nothing while there is no main window.
void AppendLog(Text text);

// The program's build date as year-month-day.
Text BuildDateText();
