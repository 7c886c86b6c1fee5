#pragma once

#include "registers/RegisterBank.h"
#include "serial/ActivityLamp.h"
#include "serial/ComPort.h"
#include "serial/ReplyReader.h"
#include "tuning/Tuning.h"

#include <QByteArray>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>

class BevelPanel;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QSlider;
class QStatusBar;

namespace receivelog {
class LogView;
}

// The main window. It owns its controls and wires them to the register, tuning and serial modules;
// those decide, the window shows.
class TForm1 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // Register bank views. IntToBin shows value in a row's bit boxes; a row outside 0..9 changes
    // nothing.
    void IntToBin(int row, quint8 value);
    void SETDATA();
    void Button5Click();

    const registers::RegisterBank &bank() const { return m_bank; }

    // The most received bytes the log holds, more than six days at 9600 bit/s: a port that would
    // pass it is closed, and what the log holds stays.
    static constexpr qint64 kLogBoundBytes = qint64(512) << 20;

    // ---- for tests only ----
    // A smaller bound than kLogBoundBytes, in whole MiB, which a test can fill.
    void setLogBound(qint64 bytes) { m_logBound = bytes; }
    // Sets both byte counts as if a soak of weeks had run, which no test can wait for. The status
    // bar shows them at the next count.
    void seedByteCounts(qint64 received, qint64 sent)
    {
        m_received = received;
        m_sent = sent;
    }

Q_SIGNALS:
    // A handler failed with this message; the window goes on with the state the handler left.
    // The application shows it in its error box.
    void errorRaised(const QString &message);

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A handler as a slot: an error that escapes it ends that handler only and is reported
    // through errorRaised; nothing is thrown back into Qt. Every handler is connected through
    // this.
    template<typename... Args> auto guard(void (TForm1::*handler)(Args...))
    {
        return [this, handler](Args... args) {
            callGuarded(handler, args...);
        };
    }
    // The same, run at once.
    template<typename... Args, typename... Given>
    void callGuarded(void (TForm1::*handler)(Args...), Given &&...args)
    {
        runGuarded([&] { (this->*handler)(std::forward<Given>(args)...); });
    }
    void runGuarded(const std::function<void()> &handler) noexcept;

    void buildSerial();
    void buildPortGroup();
    void buildTuningGroup();
    void buildRegisterGrid();
    void buildLogAndBottomRow();
    void setTabOrder();
    void setAccessibleNames();

    void FormCreate();
    void FormClose();

    // Tuning.
    void startTuning();
    void updateReadouts();
    void TrackBar1Change();
    void selectBand(tuning::Band band);
    // RadioButton3..RadioButton6 are the bands in their order.
    static tuning::Band bandOfButton(int index) { return static_cast<tuning::Band>(index + 1); }

    // Port control and byte counters.
    void listPortsIntoBox();
    void startPortList();
    void ComboBox1Enter();
    void ComboBox1Change();
    void Button1Click();
    void Button2Click();
    // A server over TLS whose certificate nothing vouches for: the user is asked, without
    // waiting for the answer; "Да" records it and opens the port again.
    void askTrust(const serial::LinkFailure &failure);
    void trustAndOpen(const serial::LinkFailure &failure);
    void ComPort1AfterOpen();
    void ComPort1AfterClose();
    void showPortLook(bool open);
    void showOpeningLook(bool opening);
    void showLineLamps(bool cts, bool dsr);
    void UpdateReceivedCount(qint64 n);
    void UpdateSentCount(qint64 n);

    // Register frame.
    void Button3Click();

    // Receive log.
    void showReadDelay();
    void ComPort1RxChar();
    void AfterRead(const QByteArray &bytes);
    void closeForFullLog();
    void ScrollBar1Scroll();
    void Button4Click();

    void setHexField(int row, quint8 value);

    bool m_centred = false;
    bool m_sentOnRelease = false; // Button3's click already sent from its mouse release
    registers::RegisterBank m_bank;
    tuning::Band m_band = tuning::kStartBand;

    serial::ComPort *ComPort1 = nullptr;
    serial::ReplyReader *m_replies = nullptr;   // the read delay and the reading of each reply
    serial::ActivityLamp *ComSignal1 = nullptr; // TX
    serial::ActivityLamp *ComSignal2 = nullptr; // RX
    // 64 bits: at 115200 bit/s a 32-bit count is full after two days.
    qint64 m_received = 0;
    qint64 m_sent = 0;
    qint64 m_logBound = kLogBoundBytes;
    qint64 m_logged = 0;    // received bytes in the log, since it was last cleared
    bool m_logFull = false; // the port has been closed for it, since the last open

    // Port group.
    QFrame *Panel26 = nullptr;        // the port group's frame
    BevelPanel *Panel1 = nullptr;     // "ЗАКРЫТ" / "ОТКРЫТ"
    BevelPanel *Panel2 = nullptr;     // TX
    BevelPanel *Panel3 = nullptr;     // RX
    BevelPanel *Panel4 = nullptr;     // CTS
    BevelPanel *Panel5 = nullptr;     // DSR
    QLabel *Label2 = nullptr;         // "ПОРТ"
    QComboBox *ComboBox1 = nullptr;   // the port's name
    QPushButton *Button1 = nullptr;   // "Параметры": the line settings dialog
    QPushButton *Button2 = nullptr;   // "Открыть", "Закрыть" while open or opening
    QLabel *Label1 = nullptr;         // "Задержка"
    QLineEdit *Edit1 = nullptr;       // the read delay in ms
    QScrollBar *ScrollBar1 = nullptr; // the read delay's bar

    // Tuning group.
    QFrame *Panel28 = nullptr; // the tuning group's frame
    QLabel *Label3 = nullptr;  // the frequency and its unit
    QLabel *Label4 = nullptr;  // "PLL " and the word
    QFrame *Panel27 = nullptr; // the band buttons' frame
    QButtonGroup *m_bandGroup = nullptr;
    std::array<QRadioButton *, 4> m_bandButtons{}; // RadioButton3..RadioButton6: ДВ, СВ, УКВ, ФМ
    QSlider *TrackBar1 = nullptr;                  // the PLL word

    // Register grid, one entry per row (row = register - 1).
    std::array<BevelPanel *, registers::kRegisterCount> m_rowLabels{}; // Panel6..Panel15
    std::array<QCheckBox *, registers::kRegisterCount> m_sendBoxes{};  // CheckBox81..CheckBox90
    std::array<QLineEdit *, registers::kRegisterCount> m_hexFields{};  // Edit2..Edit11
    std::array<BevelPanel *, registers::kRegisterCount> m_bitPanels{}; // Panel16..Panel25
    std::array<std::array<QCheckBox *, registers::kBitsPerRegister>, registers::kRegisterCount>
        m_bitBoxes{}; // CheckBox1..CheckBox80, bit 7 first

    // Log and bottom row.
    receivelog::LogView *Memo1 = nullptr; // the receive log
    QPushButton *Button3 = nullptr;       // "Отправить": the frame
    QPushButton *Button5 = nullptr;       // "Пересчитать": bit boxes into the hex fields
    QRadioButton *RadioButton1 = nullptr; // "ТЕКСТ": replies logged as text
    QRadioButton *RadioButton2 = nullptr; // "HEX": replies logged as hex bytes
    QButtonGroup *m_modeGroup = nullptr;
    QPushButton *Button4 = nullptr; // "Очистить": clears the log
    QStatusBar *StatusBar1 = nullptr;
    QLabel *m_statusReceived = nullptr; // panel 0, "Принято байт: "
    QLabel *m_statusSent = nullptr;     // panel 1, "Передано байт : "
};
