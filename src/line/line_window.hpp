// The line's window: a job prepared by an engineer (locked with a PIN), run
// by an operator station by station, with the counts of the run and of the
// whole line, and the ledger as a table.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "job.hpp"
#include "label.hpp"
#include "line_run.hpp"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace beacon {

class Ledger;
class PgWatch;
class StationTile;

class LineWindow : public QMainWindow {
    Q_OBJECT
public:
    // What the window asks the person at it; the tests answer instead.
    struct Asker {
        std::function<bool(const QString& question)> confirm;
        // A line of text (a PIN, a station's name); nothing when cancelled.
        std::function<std::optional<QString>(const QString& label, bool secret)> text;
        // A file to open (save false) or save; empty when cancelled.
        std::function<QString(const QString& title, bool save)> path;
        std::function<void(const QString& message)> tell;
    };

    explicit LineWindow(QWidget* parent = nullptr);
    ~LineWindow() override;

    void SetAsker(Asker asker) { asker_ = std::move(asker); }

    // Opens a job file; a job with a PIN opens locked.
    bool OpenJob(const QString& path);
    bool SaveJobAs(const QString& path);
    // The job as the editor holds it; false with the fault told.
    bool CurrentJob(Job& job);

    // Asks for the PIN; true when it matched (or there is none).
    bool Unlock();
    bool Locked() const { return locked_; }
    // Sets a PIN on the job (asked for): the job opens locked from then on.
    bool SetPin();

    // Starts the job's run; false when the job cannot run (told why).
    bool StartRun();
    // Ends the run as Ctrl+C does in the terminal.
    void StopRun();
    bool Running() const;
    // The operator's go for the station that waits for it.
    void Go();
    // Prints a station's last label again on the job's printer.
    void Reprint(const LabelContent& label);

    QLineEdit* Field(const QString& option) const;
    StationTile* Tile(const Text& port) const;
    QString CountsText() const;
    QString LineCountsText() const;
    QPushButton* StartButton() const { return start_; }

    // The ledger view: the report as a table; the inventory; a release.
    bool RefreshLedger();
    QTableWidget* LedgerTable() const { return table_; }
    bool SaveInventory(const QString& path);
    bool ReleaseStation(const Text& station);

signals:
    void RunFinished();
    void CountsChanged();
    // A station's event, once its tile shows it.
    void StationChanged(const beacon::StationEvent& event);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildJobEditor(QWidget* page);
    void ShowJob(const Job& job);
    void ApplyLock();
    void FindPorts();
    void OnEvent(const StationEvent& event);
    void OnFinished(const RunSummary& summary);
    void ShowCounts();
    void WatchLine(const Job& job);
    void RefreshLineCounts();
    // The job's ledger, opened to read, and all it holds; false when told why not.
    bool ReadLedger(std::unique_ptr<Ledger>& ledger, std::vector<UnitStatus>& units);
    void Sound(bool pass);
    void Tell(const QString& message);

    Asker asker_;
    std::map<QString, QLineEdit*> fields_;
    QComboBox* next_ = nullptr;
    QCheckBox* sounds_ = nullptr;
    std::vector<QWidget*> editors_;  // what the lock disables
    QPushButton* unlock_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QLabel* jobName_ = nullptr;
    QLabel* counts_ = nullptr;
    QLabel* lineCounts_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QGridLayout* tiles_ = nullptr;
    QTableWidget* table_ = nullptr;
    std::map<Text, StationTile*> tileOf_;

    Text pin_;  // the job's PIN hash
    bool locked_ = false;
    QString jobPath_;
    std::unique_ptr<LineRun> run_;
    bool active_ = false;  // a run was started and its end not yet handled
    Job running_;

    int total_ = 0;
    int okBefore_ = 0;
    int ok_ = 0;
    int failed_ = 0;
    int unverified_ = 0;
    QElapsedTimer clock_;

    std::unique_ptr<PgWatch> watch_;
    std::unique_ptr<Ledger> lineLedger_;
    ReportFilter lineFilter_;
    Text watched_;  // the ledger the line's counts are of
    QString lineCountsText_;
};

}  // namespace beacon
