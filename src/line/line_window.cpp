/*
 * Builds the window's three tabs and carries a job from the editor's fields to a run, and the
 * run's events back to tiles and counts. The fields are the working copy of the job: opening a
 * file fills them, and saving, starting and reading the ledger go through CurrentJob, which writes
 * them out as job text and parses it. StartRun makes the tiles and a LineRun whose signals come
 * back to OnEvent and OnFinished; active_ marks the time between. The ledger page opens a ledger
 * for each request, while the line's counts keep one of their own, read again when PgWatch reports
 * a change. Questions and messages pass through asker_, so the same paths work without dialogs.
 */
#include "line_window.hpp"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QStringList>
#include <QSysInfo>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

#include "command_line.hpp"
#include "console.hpp"
#include "labeling.hpp"
#include "ledger_choice.hpp"
#include "ledger_report.hpp"
#include "ledger_words.hpp"
#include "pg_watch.hpp"
#include "port_source.hpp"
#include "run_setup.hpp"
#include "sounds.hpp"
#include "station_tile.hpp"

namespace beacon {

namespace {

// The job's settings the editor shows, by their option names.
struct FieldRow {
    // Serves as the key in fields_, the widget's object name and the key in the job's text, so it
    // must be spelled as the job file spells it.
    const char* option;
    const char* label;
};
// The labels are only marked for translation here; BuildJobEditor passes them to tr(), which finds
// them because the context is this class's name.
const FieldRow kFields[] = {
    {"port", QT_TRANSLATE_NOOP("beacon::LineWindow", "Ports (space between)")},
    {"uuid", QT_TRANSLATE_NOOP("beacon::LineWindow", "UUID")},
    {"major", QT_TRANSLATE_NOOP("beacon::LineWindow", "Major")},
    {"minor", QT_TRANSLATE_NOOP("beacon::LineWindow", "Minors (FROM-TO)")},
    {"name", QT_TRANSLATE_NOOP("beacon::LineWindow", "Name pattern")},
    {"units", QT_TRANSLATE_NOOP("beacon::LineWindow", "Units file (instead of the range)")},
    {"ledger", QT_TRANSLATE_NOOP("beacon::LineWindow", "Ledger (CSV file or postgresql://...)")},
    {"expect", QT_TRANSLATE_NOOP("beacon::LineWindow", "Expected reply")},
    {"reply-timeout", QT_TRANSLATE_NOOP("beacon::LineWindow", "Reply timeout (ms)")},
    {"verify-advert", QT_TRANSLATE_NOOP("beacon::LineWindow", "On-air check (s, empty: off)")},
    {"label-printer", QT_TRANSLATE_NOOP("beacon::LineWindow", "Label printer (CUPS queue, empty: none)")},
    {"label-format", QT_TRANSLATE_NOOP("beacon::LineWindow", "Label format (pdf or zpl)")},
    {"label-size", QT_TRANSLATE_NOOP("beacon::LineWindow", "Label size (40x30 or 50x25)")},
};
// The job's words for "next", in the order of the items in next_. CurrentJob indexes this with the
// box's current index and ShowJob maps a word back, so a change of order or number must be made in
// both places and in ShowJob's loop.
const char* const kNexts[] = {"replug", "enter", "none"};

Text Pc()
{
    return QSysInfo::machineHostName().toStdString();
}

}  // namespace

// The dialogs are only the defaults. The buttons read asker_ when clicked, so one given later
// through SetAsker takes over without connecting anything again.
LineWindow::LineWindow(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(tr("Beacon line"));
    asker_.confirm = [this](const QString& question) {
        return QMessageBox::question(this, windowTitle(), question) == QMessageBox::Yes;
    };
    // Cancelling gives nullopt, not an empty string: SetPin takes an empty answer as "remove the
    // PIN", so the two must stay apart.
    asker_.text = [this](const QString& label, bool secret) -> std::optional<QString> {
        bool ok = false;
        const QString text = QInputDialog::getText(
            this, windowTitle(), label, secret ? QLineEdit::Password : QLineEdit::Normal, QString(), &ok);
        if (!ok) return std::nullopt;
        return text;
    };
    asker_.path = [this](const QString& title, bool save) {
        const QString filter = tr("Jobs (*.job);;All files (*)");
        return save ? QFileDialog::getSaveFileName(this, title, QString(), filter)
                    : QFileDialog::getOpenFileName(this, title, QString(), filter);
    };
    asker_.tell = [this](const QString& message) { QMessageBox::warning(this, windowTitle(), message); };

    auto* tabs = new QTabWidget;
    setCentralWidget(tabs);

    // The operator's page: the run, its counts and the stations.
    auto* stations = new QWidget;
    auto* stationsLayout = new QVBoxLayout(stations);
    auto* controls = new QHBoxLayout;
    jobName_ = new QLabel;
    start_ = new QPushButton(tr("Start"));
    stop_ = new QPushButton(tr("Stop"));
    stop_->setEnabled(false);
    for (QPushButton* button : {start_, stop_}) {
        QFont font = button->font();
        // Half as large again in whole points: 9 becomes 27 / 2 = 13.
        font.setPointSize(font.pointSize() * 3 / 2);
        button->setFont(font);
        button->setMinimumHeight(48);
    }
    controls->addWidget(jobName_, 1);
    controls->addWidget(start_);
    controls->addWidget(stop_);
    stationsLayout->addLayout(controls);
    counts_ = new QLabel;
    QFont countsFont = counts_->font();
    countsFont.setPointSize(countsFont.pointSize() * 3 / 2);
    counts_->setFont(countsFont);
    lineCounts_ = new QLabel;
    progress_ = new QProgressBar;
    stationsLayout->addWidget(counts_);
    stationsLayout->addWidget(progress_);
    stationsLayout->addWidget(lineCounts_);
    auto* tileArea = new QScrollArea;
    tileArea->setWidgetResizable(true);
    auto* tileHolder = new QWidget;
    tiles_ = new QGridLayout(tileHolder);
    tileArea->setWidget(tileHolder);
    stationsLayout->addWidget(tileArea, 1);
    tabs->addTab(stations, tr("Stations"));
    connect(start_, &QPushButton::clicked, this, [this] { StartRun(); });
    connect(stop_, &QPushButton::clicked, this, &LineWindow::StopRun);

    auto* jobPage = new QWidget;
    BuildJobEditor(jobPage);
    tabs->addTab(jobPage, tr("Job"));

    // The ledger as a table.
    auto* ledgerPage = new QWidget;
    auto* ledgerLayout = new QVBoxLayout(ledgerPage);
    table_ = new QTableWidget(0, 7);
    table_->setHorizontalHeaderLabels({tr("UUID"), tr("Major"), tr("ok"), tr("free"), tr("claimed"),
                                       tr("unverified"), tr("failed attempts")});
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ledgerLayout->addWidget(table_, 1);
    auto* ledgerButtons = new QHBoxLayout;
    auto* refresh = new QPushButton(tr("Refresh"));
    auto* inventory = new QPushButton(tr("Save inventory..."));
    auto* release = new QPushButton(tr("Release a station..."));
    ledgerButtons->addWidget(refresh);
    ledgerButtons->addWidget(inventory);
    ledgerButtons->addWidget(release);
    ledgerButtons->addStretch(1);
    ledgerLayout->addLayout(ledgerButtons);
    tabs->addTab(ledgerPage, tr("Ledger"));
    connect(refresh, &QPushButton::clicked, this, &LineWindow::RefreshLedger);
    connect(inventory, &QPushButton::clicked, this, [this] {
        const QString path = asker_.path(tr("Save the inventory"), true);
        if (!path.isEmpty()) SaveInventory(path);
    });
    connect(release, &QPushButton::clicked, this, [this] {
        const std::optional<QString> station = asker_.text(tr("The station whose units are freed:"), false);
        if (station && !station->trimmed().isEmpty()) ReleaseStation(station->trimmed().toStdString());
    });
    // Joins the editors after BuildJobEditor has run, so it is closed by a lock or a run like the
    // job's fields. Refresh and the inventory are left out and stay usable.
    editors_.push_back(release);
    ShowCounts();
}

// Members declared after run_ are destroyed before it, so the run is ended here, while all of them
// still exist.
LineWindow::~LineWindow()
{
    if (run_) run_->StopAndWait();
}

void LineWindow::BuildJobEditor(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    for (const FieldRow& row : kFields) {
        auto* edit = new QLineEdit;
        edit->setObjectName(QLatin1String(row.option));
        fields_[QLatin1String(row.option)] = edit;
        editors_.push_back(edit);
        if (QLatin1String(row.option) == QLatin1String("port")) {
            auto* line = new QHBoxLayout;
            auto* find = new QPushButton(tr("Find ports"));
            line->addWidget(edit, 1);
            line->addWidget(find);
            editors_.push_back(find);
            connect(find, &QPushButton::clicked, this, &LineWindow::FindPorts);
            form->addRow(tr(row.label), line);
        } else {
            form->addRow(tr(row.label), edit);
        }
    }
    // Starting values for a new job only: ShowJob clears every field before it fills in an opened
    // one.
    fields_[QStringLiteral("expect")]->setText(QStringLiteral("OK"));
    fields_[QStringLiteral("reply-timeout")]->setText(QStringLiteral("1000"));
    next_ = new QComboBox;
    next_->addItems({tr("replug the adapter"), tr("press Next module"), tr("at once")});
    editors_.push_back(next_);
    form->addRow(tr("The next unit starts"), next_);
    sounds_ = new QCheckBox(tr("Pass and fail are heard"));
    editors_.push_back(sounds_);
    form->addRow(QString(), sounds_);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    auto* open = new QPushButton(tr("Open job..."));
    auto* save = new QPushButton(tr("Save job..."));
    auto* pin = new QPushButton(tr("Set PIN..."));
    unlock_ = new QPushButton(tr("Unlock..."));
    for (QPushButton* button : {open, save, pin, unlock_}) buttons->addWidget(button);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);
    // unlock_ is left out on purpose: it has to stay usable while the lock disables the rest.
    editors_.insert(editors_.end(), {open, save, pin});
    connect(open, &QPushButton::clicked, this, [this] {
        const QString path = asker_.path(tr("Open a job"), false);
        if (!path.isEmpty()) OpenJob(path);
    });
    connect(save, &QPushButton::clicked, this, [this] {
        const QString path = asker_.path(tr("Save the job"), true);
        if (!path.isEmpty()) SaveJobAs(path);
    });
    connect(pin, &QPushButton::clicked, this, &LineWindow::SetPin);
    connect(unlock_, &QPushButton::clicked, this, &LineWindow::Unlock);
    // Needs unlock_ to exist; hides it, as no locked job is open yet.
    ApplyLock();
}

// Nothing in the window changes until the file has loaded, so a job that cannot be read leaves the
// fields, the PIN and the lock as they were.
bool LineWindow::OpenJob(const QString& path)
{
    Job job;
    JobFault fault;
    if (!LoadJob(path, job, fault)) {
        Tell(JobFaultText(path, fault));
        return false;
    }
    ShowJob(job);
    pin_ = job.pin;
    locked_ = !pin_.empty();
    jobPath_ = path;
    jobName_->setText(QFileInfo(path).fileName());
    ApplyLock();
    // The line's counts show as soon as the job is open, before any run.
    WatchLine(job);
    return true;
}

// Writes the job as the fields hold it now, with its PIN hash. The path and the name shown change
// only once the file is saved.
bool LineWindow::SaveJobAs(const QString& path)
{
    Job job;
    if (!CurrentJob(job)) return false;
    QString error;
    if (!SaveJob(path, job, error)) {
        Tell(tr("The job cannot be saved to %1: %2").arg(path, error));
        return false;
    }
    jobPath_ = path;
    jobName_->setText(QFileInfo(path).fileName());
    return true;
}

// The reverse of CurrentJob: the job is formatted as text and its lines are dealt out to the
// fields by key, so a field needs no code of its own here.
void LineWindow::ShowJob(const Job& job)
{
    for (auto& [option, edit] : fields_) edit->clear();
    QStringList ports;
    for (const Text& line : FileLines(FormatJob(job))) {
        // Splits at the first equals sign only, so a value may hold more of them: "a=b=c" gives
        // key "a" and value "b=c". Lines without one, such as the heading, are skipped.
        const std::size_t equals = line.find('=');
        if (equals == Text::npos) continue;
        const QString key = FromUtf8(line.substr(0, equals));
        const QString value = FromUtf8(line.substr(equals + 1));
        if (key == QLatin1String("port")) {
            // The port key comes once for each port, so the values are gathered and put into the
            // one field after the loop.
            ports << value;
        } else if (key == QLatin1String("next")) {
            for (int i = 0; i < 3; ++i)
                if (value == QLatin1String(kNexts[i])) next_->setCurrentIndex(i);
        } else if (const auto field = fields_.find(key); field != fields_.end()) {
            // A key without a field is passed over; the sounds setting is taken from the job
            // below, and the PIN by OpenJob.
            field->second->setText(value);
        }
    }
    fields_[QStringLiteral("port")]->setText(ports.join(QLatin1Char(' ')));
    sounds_->setChecked(job.sounds);
}

// Writes the widgets out as a job file's text and has ParseJob read it, so that typed values meet
// the same rules as a file's. Two ports typed as "A B" become the lines "port=A" and "port=B". Use
// job only when this returns true.
bool LineWindow::CurrentJob(Job& job)
{
    Text text = "[beacon-job]\nversion=" + std::to_string(kJobVersion) + "\n";
    for (const QString& port :
         fields_[QStringLiteral("port")]->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        text += "port=" + port.toStdString() + "\n";
    for (const auto& [option, edit] : fields_) {
        const QString value = edit->text();
        // A line end inside a value would start a line of its own in the text: a name followed by
        // a line "major=5" would be read as a second setting.
        if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'))) {
            Tell(tr("%1 holds a line end").arg(option));
            return false;
        }
        // Ports are already written above. A blank field is left out, so the job's default
        // applies, except for the expected reply: clearing that must reach the parser as an empty
        // value. Values that are written keep their outer spaces.
        if (option == QLatin1String("port") ||
            (value.trimmed().isEmpty() && option != QLatin1String("expect")))
            continue;
        text += option.toStdString() + "=" + value.toStdString() + "\n";
    }
    text += Text("next=") + kNexts[next_->currentIndex()] + "\n";
    text += Text("sounds=") + (sounds_->isChecked() ? "on" : "off") + "\n";
    // pin_ is already a hash and goes in as it is, so saving an opened job keeps its PIN without
    // asking for it.
    if (!pin_.empty()) text += "pin=" + pin_ + "\n";
    job = Job();
    JobFault fault;
    if (!ParseJob(text, job, fault)) {
        Tell(fault.reason == JobFault::Option ? UsageErrorText(fault.usage)
                                              : JobFaultText(tr("the job"), fault));
        return false;
    }
    // Parsing alone is not enough: callers get true only for options that have passed this check
    // too.
    if (const std::optional<UsageError> error = CheckProvisionOptions(job.options)) {
        Tell(UsageErrorText(*error));
        return false;
    }
    return true;
}

// Only locked_ changes. pin_ stays, so a job saved after unlocking still carries its PIN and opens
// locked the next time.
bool LineWindow::Unlock()
{
    if (!locked_) return true;
    const std::optional<QString> pin = asker_.text(tr("The job's PIN:"), true);
    if (!pin) return false;
    if (!PinMatches(*pin, pin_)) {
        Tell(tr("That is not the job's PIN."));
        return false;
    }
    locked_ = false;
    ApplyLock();
    return true;
}

// Changes pin_ in memory only: the file gets it with the next SaveJobAs, and the window stays
// unlocked meanwhile. A cancelled or differing second entry leaves the old PIN in place.
bool LineWindow::SetPin()
{
    if (locked_) return false;
    const std::optional<QString> pin = asker_.text(tr("A PIN for the job (empty: none):"), true);
    if (!pin) return false;
    if (pin->isEmpty()) {
        pin_.clear();
        return true;
    }
    const std::optional<QString> again = asker_.text(tr("The same PIN again:"), true);
    if (!again || *again != *pin) {
        Tell(tr("The two PINs differ; the job keeps its PIN."));
        return false;
    }
    pin_ = HashPin(*pin);
    return true;
}

// The widgets follow locked_ and active_ only when this is called. Both must allow editing:
// unlocking during a run hides the Unlock button, but the editors stay disabled until OnFinished
// calls this again.
void LineWindow::ApplyLock()
{
    const bool editable = !locked_ && !Running();
    for (QWidget* editor : editors_) editor->setEnabled(editable);
    unlock_->setVisible(locked_);
}

// Replaces whatever was typed when ports are found; when none is, the field is left alone.
void LineWindow::FindPorts()
{
    QStringList ports;
    for (const Text& port : ReadSystemPorts().portMap)
        if (!port.empty()) ports << FromUtf8(port);
    if (ports.isEmpty()) {
        Tell(tr("No serial port was found; type the ports."));
        return;
    }
    fields_[QStringLiteral("port")]->setText(ports.join(QLatin1Char(' ')));
}

// The job is checked before anything is touched, so a refused start leaves the last run's tiles
// and counts on the screen.
bool LineWindow::StartRun()
{
    if (Running()) return false;
    Job job;
    if (!CurrentJob(job)) return false;
    // Reprint and Sound use this copy, so they keep to the job that was run even when the fields
    // are edited afterwards.
    running_ = job;
    // Deleting a widget also takes it out of its layout and drops its connections, so the grid is
    // empty for the new tiles.
    for (auto& [port, tile] : tileOf_) delete tile;
    tileOf_.clear();
    int index = 0;
    for (const Text& port : job.options.ports) {
        auto* tile = new StationTile(port, LabelSizeOf(job.options), !job.options.labelPrinter.empty());
        // Three tiles to a row: index 4 goes to row 1, column 1.
        tiles_->addWidget(tile, index / 3, index % 3);
        ++index;
        tileOf_[port] = tile;
        connect(tile, &StationTile::GoPressed, this, &LineWindow::Go);
        connect(tile, &StationTile::ReprintPressed, this, &LineWindow::Reprint);
    }
    total_ = okBefore_ = ok_ = failed_ = unverified_ = 0;
    clock_.start();
    // Replaces the last run's object, which is kept until here.
    run_ = std::make_unique<LineRun>(job.options, Pc());
    connect(run_.get(), &LineRun::Event, this, &LineWindow::OnEvent);
    connect(run_.get(), &LineRun::Planned, this, [this](int total, int ok) {
        total_ = total;
        okBefore_ = ok;
        ShowCounts();
    });
    connect(run_.get(), &LineRun::Failed, this, &LineWindow::Tell);
    connect(run_.get(), &LineRun::Finished, this, &LineWindow::OnFinished);
    // Comes after the connections, so no signal sent early in the run is missed.
    run_->Start();
    active_ = true;
    start_->setEnabled(false);
    stop_->setEnabled(true);
    ApplyLock();
    // Keeps the watch made when the job was opened if the ledger is still the same. When listening
    // failed then, watch_ is null and this tries again.
    if (!watch_ || watched_ != job.options.ledger) WatchLine(job);
    ShowCounts();
    return true;
}

// Only asks for the end. The window counts as running, with its editors disabled, until
// OnFinished.
void LineWindow::StopRun()
{
    if (run_) run_->Stop();
}

bool LineWindow::Running() const
{
    // Until the run's end has been handled here, after every event it sent.
    return active_;
}

// Prints on the window's thread and works after the run as well. A fault is told but changes no
// count.
void LineWindow::Reprint(const LabelContent& label)
{
    const std::unique_ptr<LabelPrinter> printer = MakeLabelPrinter(running_.options);
    if (const LabelFault fault = printer->Print(label))
        Tell(tr("The label of minor %1 was not printed: %2").arg(label.minor).arg(LabelFaultText(fault)));
}

void LineWindow::Go()
{
    if (run_) run_->Go();
}

// Each event goes to its station's tile and on to StationChanged; only Ended changes the counts
// and makes a sound.
void LineWindow::OnEvent(const StationEvent& event)
{
    const auto tile = tileOf_.find(event.port);
    if (tile != tileOf_.end()) tile->second->Show(event);
    emit StationChanged(event);
    if (event.kind != StationEvent::Ended) return;
    const UnitOutcome& outcome = event.outcome;
    // An ok unit that was not recorded does not count as ok and is heard as a fail. OnFinished
    // sets ok_ against the plan's remaining units, so it must hold recorded ones only.
    if (outcome.Ok() && event.recorded) {
        ++ok_;
    } else if (outcome.result == results::kUnverified) {
        ++unverified_;
    } else {
        ++failed_;
    }
    Sound(outcome.Ok() && event.recorded);
    ShowCounts();
}

void LineWindow::OnFinished(const RunSummary& summary)
{
    for (auto& [port, tile] : tileOf_) tile->RunEnded();
    // Works back from what is left, so that the final counts agree with the summary: with a total
    // of 100, 40 left and 25 ok here, okBefore_ becomes 35, and ShowCounts again finds 100 - 60 =
    // 40 left. Without a value for left, the figures from Planned stand.
    if (summary.left) {
        total_ = summary.total;
        okBefore_ = summary.total - *summary.left - ok_;
    }
    if (run_) run_->StopAndWait();
    active_ = false;
    start_->setEnabled(true);
    stop_->setEnabled(false);
    ApplyLock();
    ShowCounts();
    // Told last because the default message box blocks until it is closed; by then the buttons and
    // counts already show the ended run.
    if (summary.ledgerFault) Tell(LedgerFaultText(*summary.ledgerFault));
    emit RunFinished();
}

// Works from the counters and the clock alone, so it can be called at any time. Before the first
// run the clock is not valid, and the rate is 0 and the time left "-".
void LineWindow::ShowCounts()
{
    const int done = okBefore_ + ok_;
    const int left = std::max(0, total_ - done);
    const double minutes = clock_.isValid() ? clock_.elapsed() / 60000.0 : 0;
    const int units = ok_ + failed_ + unverified_;
    const double perMinute = minutes > 0 ? units / minutes : 0;
    QString timeLeft = QStringLiteral("-");
    // Only ok units bring the plan nearer its end, so they alone set the pace here, while the rate
    // above counts failed and unverified ones too. With 20 ok in 10 minutes and 50 left: 50 / 2 *
    // 60 = 1500 seconds, shown as 25:00.
    if (ok_ > 0 && minutes > 0) {
        const int seconds = static_cast<int>(std::lround(left / (ok_ / minutes) * 60));
        timeLeft = QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    counts_->setText(tr("ok %1   failed %2   unverified %3   left %4   %5 units/min   time left %6")
                         .arg(ok_)
                         .arg(failed_)
                         .arg(unverified_)
                         .arg(left)
                         .arg(perMinute, 0, 'f', 1)
                         .arg(timeLeft));
    // A range of 0 to 0 would make Qt show a busy bar, so the maximum is at least 1. The value is
    // capped because QProgressBar ignores one outside its range.
    progress_->setRange(0, std::max(total_, 1));
    progress_->setValue(std::min(done, std::max(total_, 1)));
    emit CountsChanged();
}

QString LineWindow::CountsText() const
{
    return counts_->text();
}

QString LineWindow::LineCountsText() const
{
    return lineCountsText_;
}

// Clears all that belonged to the former ledger first, so a job with a CSV ledger, which returns
// early, does not keep showing another ledger's counts.
void LineWindow::WatchLine(const Job& job)
{
    watch_.reset();
    lineLedger_.reset();
    watched_ = job.options.ledger;
    lineCountsText_.clear();
    lineCounts_->clear();
    if (!IsDatabaseLedger(job.options.ledger)) return;
    lineFilter_ = ReportFilter();
    // A job without a units file has one UUID and one major, and the counts keep to them. With a
    // units file the filter stays as constructed.
    if (job.options.unitsFile.empty()) {
        lineFilter_.uuid = job.options.uuid;
        lineFilter_.major = job.options.major;
    }
    lineLedger_ = ChooseLedger(job.options.ledger, Pc(), nullptr);
    watch_ = std::make_unique<PgWatch>();
    QString why;
    if (!watch_->Listen(job.options.ledger, why)) {
        // A null watch_ makes the next StartRun try to listen again.
        watch_.reset();
        lineCounts_->setText(tr("The whole line's counts are not shown: %1").arg(why));
        return;
    }
    // The first read comes after listening has begun, so a change between the two is not lost.
    connect(watch_.get(), &PgWatch::Changed, this, &LineWindow::RefreshLineCounts);
    RefreshLineCounts();
}

// Reads the whole report anew at each change and adds up its batches, so a missed notice is made
// good by the next one.
void LineWindow::RefreshLineCounts()
{
    if (!lineLedger_) return;
    std::vector<UnitStatus> units;
    LedgerFault fault = lineLedger_->OpenToRead();
    if (!fault) fault = lineLedger_->Report(lineFilter_, units);
    if (fault) {
        // Only the label shows the fault; lineCountsText_ keeps the last counts that were read.
        lineCounts_->setText(tr("The whole line's counts: %1").arg(LedgerFaultText(fault)));
        return;
    }
    int ok = 0;
    int claimed = 0;
    int free = 0;
    for (const auto& [key, batch] : Batches(units)) {
        ok += batch.ok;
        claimed += static_cast<int>(batch.claimed.size());
        free += batch.free;
    }
    lineCountsText_ =
        tr("Whole line: ok %1   in progress or kept %2   free %3").arg(ok).arg(claimed).arg(free);
    lineCounts_->setText(lineCountsText_);
    emit CountsChanged();
}

// Uses the ledger named in the editor, not the one of the run. The opened ledger is handed back as
// well, because ReleaseStation goes on working with it.
bool LineWindow::ReadLedger(std::unique_ptr<Ledger>& ledger, std::vector<UnitStatus>& units)
{
    Job job;
    if (!CurrentJob(job)) return false;
    ledger = ChooseLedger(job.options.ledger, Pc(), nullptr);
    LedgerFault fault = ledger->OpenToRead();
    if (!fault) fault = ledger->Report(ReportFilter(), units);
    if (fault) {
        Tell(tr("The ledger cannot be read: %1").arg(LedgerFaultText(fault)));
        return false;
    }
    return true;
}

// The table is touched only after a successful read, so a fault leaves the old rows standing.
bool LineWindow::RefreshLedger()
{
    std::unique_ptr<Ledger> ledger;
    std::vector<UnitStatus> units;
    if (!ReadLedger(ledger, units)) return false;
    // The batches hold pointers to unit statuses, so units must stay in place and unchanged while
    // they are used.
    const auto batches = Batches(units);
    // The rows must exist before setItem fills them; the table owns the items and deletes those it
    // replaces.
    table_->setRowCount(static_cast<int>(batches.size()));
    int row = 0;
    for (const auto& [key, batch] : batches) {
        QStringList claimed;
        for (const UnitStatus* status : batch.claimed) {
            // Station and time go into one arg call, so a percent sign in the station's name is
            // not taken for a place to fill.
            claimed << tr("%1 by %2 since %3")
                           .arg(status->unit.minor)
                           .arg(FromUtf8(status->station), FromUtf8(status->since));
        }
        const QStringList cells = {FromUtf8(key.first),
                                   QString::number(key.second),
                                   QString::number(batch.ok),
                                   QString::number(batch.free),
                                   claimed.join(QLatin1String("; ")),
                                   QString::number(batch.unverified),
                                   QString::number(batch.failedAttempts)};
        for (int column = 0; column < cells.size(); ++column)
            table_->setItem(row, column, new QTableWidgetItem(cells[column]));
        ++row;
    }
    return true;
}

bool LineWindow::SaveInventory(const QString& path)
{
    std::unique_ptr<Ledger> ledger;
    std::vector<UnitStatus> units;
    if (!ReadLedger(ledger, units)) return false;
    const Text csv = InventoryCsv(units);
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failed or short
    // write leaves an existing inventory as it was. Commit must come last.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(csv.data(), static_cast<qint64>(csv.size())) != static_cast<qint64>(csv.size()) ||
        !file.commit()) {
        Tell(tr("The inventory cannot be saved to %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

// Asks for the PIN itself when the job is locked, since it can be called without the button. It
// then lists what the station holds, asks for consent and only then changes the ledger.
bool LineWindow::ReleaseStation(const Text& station)
{
    if (locked_ && !Unlock()) return false;
    std::unique_ptr<Ledger> ledger;
    std::vector<UnitStatus> units;
    if (!ReadLedger(ledger, units)) return false;
    QStringList held;
    for (const UnitStatus& status : units) {
        // Only claimed units count as held, and the station's name must match exactly, including
        // case.
        if (status.state == UnitState::Claimed && status.station == station)
            held << tr("minor %1 (major %2)").arg(status.unit.minor).arg(status.unit.major);
    }
    if (held.isEmpty()) {
        Tell(tr("%1 holds no unit.").arg(FromUtf8(station)));
        return false;
    }
    if (!asker_.confirm(
            tr("Free %1 of %2? Its modules may hold them: write them again first, or they may end "
               "up on two beacons.")
                .arg(held.join(QLatin1String(", ")), FromUtf8(station))))
        return false;
    std::vector<UnitStatus> freed;
    // ReadLedger opened it for reading only, so it is opened again before the release, with an
    // empty plan because no units are being planned here.
    LedgerFault fault = ledger->Open(UnitPlan());
    if (!fault) fault = ledger->Release(station, freed);
    if (fault) {
        Tell(tr("%1 cannot be released: %2").arg(FromUtf8(station), LedgerFaultText(fault)));
        return false;
    }
    // The result is not checked: the release is done even if the table cannot be read again.
    RefreshLedger();
    return true;
}

// A refused question keeps the window open and the run going. The run may also end by itself while
// the question is shown; run_ still exists then, so the call below stays valid.
void LineWindow::closeEvent(QCloseEvent* event)
{
    if (Running()) {
        if (!asker_.confirm(tr("A run is going on. End it? The units in progress are recorded, and a unit "
                               "its module may hold stays with its station."))) {
            event->ignore();
            return;
        }
        // Blocks the window until the run's thread is gone. OnFinished has no chance to run
        // meanwhile, so active_ is cleared here by hand.
        run_->StopAndWait();
        active_ = false;
    }
    event->accept();
}

void LineWindow::Sound(bool pass)
{
    if (running_.sounds) PlaySound(pass ? SoundKind::Pass : SoundKind::Fail);
}

void LineWindow::Tell(const QString& message)
{
    asker_.tell(message);
}

// Null for a port without a tile, as before the first run. StartRun deletes the tiles, so a
// pointer must not be kept past the next start.
StationTile* LineWindow::Tile(const Text& port) const
{
    const auto tile = tileOf_.find(port);
    return tile == tileOf_.end() ? nullptr : tile->second;
}

QLineEdit* LineWindow::Field(const QString& option) const
{
    const auto field = fields_.find(option);
    return field == fields_.end() ? nullptr : field->second;
}

}  // namespace beacon
