// One station on the window, readable from two metres: its port, its state
// in words and colour, the unit's seconds and what the operator does next. A
// failed unit stays until the operator acknowledges it.
#pragma once

#include <QFrame>
#include <QImage>

#include "label.hpp"
#include "line_run.hpp"

class QLabel;
class QPushButton;

namespace beacon {

class StationTile : public QFrame {
    Q_OBJECT
public:
    enum class Look { Idle, Busy, Listening, Pass, Fail, Gone, Kept };

    // size: the job's labels; reprint: whether they go to a printer.
    StationTile(const Text& port, const LabelSize& size, bool reprint, QWidget* parent = nullptr);

    void Show(const StationEvent& event);
    // The run ended: a station still waiting waits no more.
    void RunEnded();
    void Acknowledge();

    Look CurrentLook() const { return shown_.look; }
    QString StateText() const;
    QString DetailText() const;
    QString NextText() const;
    bool FailHeld() const { return held_; }
    QPushButton* AcknowledgeButton() const { return acknowledge_; }
    QPushButton* NextButton() const { return next_; }
    QPushButton* ReprintButton() const { return reprint_; }
    // The label of the station's last ok unit, as drawn for the preview.
    const QImage& LabelPreview() const { return labelImage_; }

signals:
    void GoPressed();
    void ReprintPressed(const beacon::LabelContent& label);

private:
    struct State {
        Look look = Look::Idle;
        QString state;
        QString detail;
        QString seconds;
        bool failure = false;  // stays until acknowledged
    };
    void Set(const State& state);
    void ShowLabel(const LabelContent& label);
    void Paint();

    QLabel* port_;
    QLabel* state_;
    QLabel* detail_;
    QLabel* seconds_;
    QLabel* nextStep_;
    QPushButton* acknowledge_;
    QPushButton* next_;
    QLabel* label_;
    QPushButton* reprint_;
    const LabelSize size_;
    const bool canReprint_;
    LabelContent lastLabel_;
    QImage labelImage_;
    State shown_;
    State latest_;       // what the station does now, shown once a failure is acknowledged
    bool held_ = false;  // a failure waits for the operator
};

}  // namespace beacon
