/*
 * Turns the events of one station into what its tile shows. Show maps an event to a State and
 * hands it to Set, which paints it unless a failure is being held; Acknowledge lifts the hold and
 * brings the latest state forward. The next-step text, the Next module button and the label
 * preview bypass Set, so they keep changing while a failure is in front. The run is steered from
 * here by signals alone: GoPressed and ReprintPressed.
 */
#include "station_tile.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "console.hpp"
#include "label_painter.hpp"
#include "labeling.hpp"

namespace beacon {

namespace {

// The switch has no default, so a compiler can warn when a new Look has no colour yet.
QString Colour(StationTile::Look look)
{
    switch (look) {
        case StationTile::Look::Idle:
            return QStringLiteral("#d0d0d0");
        case StationTile::Look::Busy:
            return QStringLiteral("#ffd54f");
        case StationTile::Look::Listening:
            return QStringLiteral("#81d4fa");
        case StationTile::Look::Pass:
            return QStringLiteral("#66bb6a");
        case StationTile::Look::Fail:
            return QStringLiteral("#ef5350");
        case StationTile::Look::Gone:
            return QStringLiteral("#ffa726");
        case StationTile::Look::Kept:
            return QStringLiteral("#ce93d8");
    }
    return QString();
}

// Brings its own leading space, so that "minor %1%2" reads well both ways: "minor 7 Door" with a
// name, "minor 7" without one.
QString NameOf(const Text& name)
{
    return name.empty() ? QString() : QStringLiteral(" ") + FromUtf8(name);
}

}  // namespace

StationTile::StationTile(const Text& port, const LabelSize& size, bool reprint, QWidget* parent)
    : QFrame(parent),
      port_(new QLabel(FromUtf8(port))),
      state_(new QLabel),
      detail_(new QLabel),
      seconds_(new QLabel),
      nextStep_(new QLabel),
      acknowledge_(new QPushButton(tr("Acknowledge"))),
      next_(new QPushButton(tr("Next module"))),
      label_(new QLabel),
      reprint_(new QPushButton(tr("Reprint label"))),
      size_(size),
      canReprint_(reprint)
{
    setObjectName(FromUtf8(port));
    setFrameShape(QFrame::Box);
    setMinimumWidth(280);
    QFont big = font();
    big.setPointSize(big.pointSize() * 2);
    big.setBold(true);
    port_->setFont(big);
    QFont huge = big;
    // Sizes follow the widget's own font in whole points: from 10 the port gets 20, the state 30
    // and the details 15.
    huge.setPointSize(big.pointSize() * 3 / 2);
    state_->setFont(huge);
    state_->setAlignment(Qt::AlignCenter);
    state_->setAutoFillBackground(true);
    state_->setMinimumHeight(70);
    for (QLabel* label : {detail_, nextStep_}) label->setWordWrap(true);
    QFont medium = font();
    medium.setPointSize(medium.pointSize() * 3 / 2);
    for (QLabel* label : {detail_, seconds_, nextStep_}) label->setFont(medium);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(next_);
    buttons->addWidget(acknowledge_);
    // The labels and buttons were made without a parent; adding them to this layout makes them
    // children of the tile, which then deletes them.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(port_);
    layout->addWidget(state_);
    layout->addWidget(detail_);
    layout->addWidget(seconds_);
    layout->addWidget(nextStep_);
    layout->addLayout(buttons);
    label_->setAlignment(Qt::AlignCenter);
    layout->addWidget(label_);
    layout->addWidget(reprint_);
    reprint_->hide();
    acknowledge_->hide();
    next_->hide();
    connect(acknowledge_, &QPushButton::clicked, this, &StationTile::Acknowledge);
    connect(reprint_, &QPushButton::clicked, this, [this] { emit ReprintPressed(lastLabel_); });
    // The button hides before the signal goes out, so one prompt gives one GoPressed; the next
    // Enter wait brings it back.
    connect(next_, &QPushButton::clicked, this, [this] {
        next_->hide();
        emit GoPressed();
    });
    Set({Look::Idle, tr("opening"), QString(), QString()});
}

void StationTile::Show(const StationEvent& event)
{
    switch (event.kind) {
        case StationEvent::Opened:
            // An empty message means the port opened; otherwise it holds the reason it did not.
            if (event.message.isEmpty()) {
                Set({Look::Idle, tr("waiting for a module"), QString(), QString()});
            } else {
                Set({Look::Gone, tr("port not opened"), event.message, QString()});
            }
            return;
        case StationEvent::Claimed:
            // The operator's part is over once a unit is claimed, so the prompt and its button go,
            // even while an older failure is still in front.
            nextStep_->clear();
            next_->hide();
            if (event.resumed) {
                Set({Look::Kept, tr("kept for this station"),
                     tr("minor %1%2 was cut off here and is written again")
                         .arg(event.minor)
                         .arg(NameOf(event.name)),
                     QString()});
            } else {
                Set({Look::Busy, tr("writing"), tr("minor %1%2").arg(event.minor).arg(NameOf(event.name)),
                     QString()});
            }
            return;
        case StationEvent::Step:
            // The index counts from 0: index 0 of 4 is shown as step 1 of 4.
            Set({Look::Busy, tr("writing step %1 of %2").arg(event.index + 1).arg(event.count),
                 tr("minor %1: %2").arg(event.minor).arg(FromUtf8(event.command)), QString()});
            return;
        case StationEvent::Listening:
            Set({Look::Listening, tr("listening for the advertisement"), tr("minor %1").arg(event.minor),
                 QString()});
            return;
        case StationEvent::Ended: {
            const UnitOutcome& outcome = event.outcome;
            const QString seconds = tr("%1 s").arg(outcome.seconds, 0, 'f', 1);
            // A pass needs both a good outcome and a recorded result. A good unit the ledger did
            // not take falls through and is shown as FAIL, with that reason added below.
            if (outcome.Ok() && event.recorded) {
                QString detail = tr("minor %1%2").arg(outcome.minor).arg(NameOf(outcome.name));
                if (outcome.label == UnitOutcome::Label::NotPrinted)
                    detail += QLatin1Char('\n') +
                              tr("label not printed: %1").arg(LabelFaultText(outcome.labelFault));
                Set({Look::Pass, tr("PASS"), detail, seconds});
                // Drawn even while an earlier failure is held, so the preview and the reprint
                // button may belong to a newer unit than the state above them.
                ShowLabel(LabelOf(outcome));
                return;
            }
            QString detail = tr("minor %1%2").arg(outcome.minor).arg(NameOf(outcome.name));
            // One cause is named, the first that fits: a lost port comes before an unheard
            // advertisement, and that before the last command's reply.
            if (outcome.portLost) {
                detail += QLatin1Char('\n') + tr("the port went during the unit");
            } else if (outcome.result == results::kUnverified) {
                detail += QLatin1Char('\n') + tr("its advertisement was not heard");
            } else if (!outcome.command.empty()) {
                detail += QLatin1Char('\n') +
                          tr("%1 answered: %2")
                              .arg(FromUtf8(outcome.command))
                              .arg(outcome.reply.empty() ? tr("nothing") : Readable(outcome.reply));
            }
            if (!event.recorded) detail += QLatin1Char('\n') + tr("the ledger did not take the result");
            if (outcome.kept)
                detail += QLatin1Char('\n') + tr("kept for this station: its module may hold it");
            // The closing true marks a failure, which makes Set hold it. A lost port is held too,
            // but in the Gone colour.
            Set({outcome.portLost ? Look::Gone : Look::Fail, tr("FAIL"), detail, seconds, true});
            return;
        }
        case StationEvent::Waiting:
            switch (event.wait) {
                case ModuleWait::Enter:
                    nextStep_->setText(event.sameModule
                                           ? tr("Put the same module back and press Next module.")
                                           : tr("Put the next module on and press Next module."));
                    // Enter is the one wait the operator ends with the button; the other two show
                    // text alone.
                    next_->show();
                    break;
                case ModuleWait::Unplug:
                    nextStep_->setText(event.sameModule ? tr("Plug the same module in again.")
                                                        : tr("Take the module off."));
                    break;
                case ModuleWait::PlugIn:
                    nextStep_->setText(tr("Plug the next module in."));
                    break;
            }
            // A wait shows that the port is back, so a plain Gone state gives way to waiting. One
            // held as a failure stays for the operator to acknowledge.
            if (shown_.look == Look::Gone && !held_)
                Set({Look::Idle, tr("waiting for a module"), QString(), QString()});
            return;
        case StationEvent::LedgerWaiting:
            nextStep_->setText(event.waiting ? tr("The ledger cannot be reached; waiting for it.")
                                             : QString());
            return;
        case StationEvent::ReopenFailed:
            Set({Look::Gone, tr("port gone"), event.message, QString()});
            return;
        case StationEvent::Stopped:
            // A stopped station takes no more modules. The reason goes into the next-step text,
            // which leaves the last unit's state readable above it.
            next_->hide();
            switch (event.end) {
                case StationEnd::PortLost:
                    nextStep_->setText(tr("The port was lost; this station stops."));
                    break;
                case StationEnd::FailuresInARow:
                    nextStep_->setText(
                        tr("%1 units in a row failed; this station stops.").arg(event.failures));
                    break;
                case StationEnd::ScanStopped:
                    nextStep_->setText(tr("The Bluetooth scan stopped; this station stops."));
                    break;
                case StationEnd::LedgerFault:
                    nextStep_->setText(tr("The ledger refused the unit; this station stops."));
                    break;
                case StationEnd::Done:
                    nextStep_->setText(tr("Done."));
                    break;
            }
            return;
    }
}

// Keeps the content for a reprint and the image in full size for LabelPreview; the copy on the
// tile is scaled to 240 pixels wide.
void StationTile::ShowLabel(const LabelContent& label)
{
    lastLabel_ = label;
    labelImage_ = LabelImage(label, size_);
    label_->setPixmap(QPixmap::fromImage(labelImage_.scaledToWidth(240, Qt::SmoothTransformation)));
    // The button first appears with the first label, and then if the job's labels go to a printer;
    // the preview is shown either way.
    reprint_->setVisible(canReprint_);
}

void StationTile::RunEnded()
{
    next_->hide();
}

// Paints directly instead of going through Set, which would hold the failure again if it is still
// the latest state. In that case the waiting text takes its place.
void StationTile::Acknowledge()
{
    held_ = false;
    acknowledge_->hide();
    // What the station did since, or that it waits for the next module.
    shown_ = latest_.failure ? State{Look::Idle, tr("waiting for a module"), QString(), QString()} : latest_;
    Paint();
}

// Every state is stored in latest_, but reaches shown_ when nothing is held. If FAIL is followed
// by "writing", the tile still says FAIL, and Acknowledge then shows "writing".
void StationTile::Set(const State& state)
{
    latest_ = state;
    // A failure stays in front until acknowledged; the station goes on behind it.
    if (held_) return;
    shown_ = state;
    held_ = state.failure;
    acknowledge_->setVisible(held_);
    Paint();
}

void StationTile::Paint()
{
    state_->setText(shown_.state);
    detail_->setText(shown_.detail);
    seconds_->setText(shown_.seconds);
    state_->setStyleSheet(QStringLiteral("background-color: %1; color: black;").arg(Colour(shown_.look)));
}

QString StationTile::StateText() const
{
    return state_->text();
}

QString StationTile::DetailText() const
{
    return detail_->text();
}

QString StationTile::NextText() const
{
    return nextStep_->text();
}

}  // namespace beacon
