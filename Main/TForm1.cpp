#include "Main/TForm1.h"

#include "Main/Accessibility.h"
#include "Main/AppIcon.h"
#include "Main/BevelPanel.h"
#include "Main/Fonts.h"
#include "Main/PortMessages.h"
#include "Main/PortSettingsDialog.h"
#include "network/Loader.h"
#include "receivelog/LogView.h"
#include "registers/Frame.h"
#include "registers/HexText.h"
#include "serial/PortList.h"
#include "serial/PortName.h"
#include "serial/Transport.h"
#include "trust/TrustStore.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>
#include <QValidator>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// A handler's failure with its message whole: what() is a C string and would end the message at a
// NUL, which a pasted field can hold.
class HandlerFailure : public std::runtime_error
{
public:
    explicit HandlerFailure(std::string message)
        : std::runtime_error(message), m_message(std::move(message))
    {}
    const std::string &message() const { return m_message; }

private:
    std::string m_message;
};

constexpr int kClientWidth = 547;
constexpr int kClientHeight = 362;
constexpr int kStatusBarHeight = 19;
// The window's colours (#RRGGBB): the port lamp closed (maroon) and open (red), the signal lamps
// dark (green) and lit (red), the frequency read-out and the log's text.
const QColor kMaroon(0x80, 0x00, 0x00);
const QColor kGreen(0x00, 0x80, 0x00);
const QColor kRed(0xFF, 0x00, 0x00);
const QColor kHotLight(0x00, 0x66, 0xCC);
const QColor kLogText(0x00, 0x9F, 0x9F);

struct RowLook
{
    const char *initialHex;
    QRgb bitPanelColor;
};

// R1..R10 as the window opens: each hex field's text (the registers for FM at 101.70 MHz, the PLL
// word 2248 in R3:R4) and the colour of the row's bit panel.
constexpr RowLook kRows[registers::kRegisterCount] = {
    {"C2", 0x9FCA9F}, {"80", 0x9FCA9F}, {"08", 0xFF9B9B}, {"C8", 0xFF9B9B}, {"40", 0xB9A2EA},
    {"6F", 0x99F7CA}, {"40", 0xFFC488}, {"4B", 0xE4E4E4}, {"A2", 0x79D6FD}, {"80", 0xFF9393},
};

constexpr int kRowTop = 96;
constexpr int kRowHeight = 21;
constexpr int kBitBoxX[registers::kBitsPerRegister] = {10, 31, 53, 75, 97, 119, 141, 163};

// The numbered object names the controls carry ("CheckBox81").
QString numbered(const char *prefix, int number)
{
    return QString::fromLatin1(prefix) + QString::number(number);
}

// Puts a control at window client coordinates, whatever container it lives in.
template<typename W> W *place(W *widget, const QString &objectName, int x, int y, int w, int h)
{
    widget->setObjectName(objectName);
    const QWidget *container = widget->parentWidget();
    const QPoint origin =
        container->isWindow() ? QPoint() : container->mapTo(container->window(), QPoint());
    widget->setGeometry(x - origin.x(), y - origin.y(), w, h);
    return widget;
}

// A disabled label that keeps the normal text colour: it takes no input but does not look greyed.
void disableKeepingTextColour(QWidget *widget)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Disabled, QPalette::WindowText,
                 pal.color(QPalette::Active, QPalette::WindowText));
    widget->setPalette(pal);
    widget->setEnabled(false);
}

// A line edit lays its whole text out at every change and every paint, so a text of megabytes
// would hold the window up at each of them: a hex field holds this much at most, QLineEdit's own
// default (any value, leading zeros and all, fits).
constexpr int kHexFieldLength = 32767;

// Refuses, whole, a text longer than the limit: the field keeps what it had.
class LengthLimit : public QValidator
{
public:
    LengthLimit(int limit, QObject *parent) : QValidator(parent), m_limit(limit) {}
    State validate(QString &input, int &) const override
    {
        return input.size() <= m_limit ? Acceptable : Invalid;
    }

private:
    int m_limit;
};

} // namespace

TForm1::TForm1(QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                  Qt::WindowCloseButtonHint)
{
    accessibility::install();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Kestrano"));
    setWindowIcon(kestranoIcon());
    setFont(fonts::ui(11));
    setFixedSize(kClientWidth, kClientHeight);

    buildSerial();
    buildPortGroup();
    buildTuningGroup();
    buildRegisterGrid();
    buildLogAndBottomRow();
    setTabOrder();
    setAccessibleNames();

    FormCreate();
    RadioButton1->setFocus(Qt::OtherFocusReason);
}

TForm1::~TForm1() = default;

void TForm1::runGuarded(const std::function<void()> &handler) noexcept
{
    try {
        handler();
    } catch (const HandlerFailure &e) {
        emit errorRaised(QString::fromStdString(e.message()));
    } catch (const serial::EComError &e) {
        emit errorRaised(portMessage(e.failure()));
    } catch (const std::exception &e) {
        emit errorRaised(QString::fromUtf8(e.what()));
    } catch (...) {
        emit errorRaised(QStringLiteral("Unknown error"));
    }
}

void TForm1::buildSerial()
{
    ComPort1 = new serial::ComPort(this);
    ComPort1->setObjectName(QStringLiteral("ComPort1"));
    ComSignal1 = new serial::ActivityLamp([this] { return ComPort1->outputPending(); }, this);
    ComSignal2 = new serial::ActivityLamp({}, this);
    connect(ComSignal1, &serial::ActivityLamp::litChanged, this,
            [this](bool lit) { Panel2->setColor(lit ? kRed : kGreen); });
    connect(ComSignal2, &serial::ActivityLamp::litChanged, this,
            [this](bool lit) { Panel3->setColor(lit ? kRed : kGreen); });

    // The lamps take each event before the window's handler does.
    connect(ComPort1, &serial::ComPort::modemLinesChanged, this, &TForm1::showLineLamps);
    connect(ComPort1, &serial::ComPort::afterOpen, this, [this] {
        ComSignal1->reset();
        ComSignal2->reset();
        callGuarded(&TForm1::ComPort1AfterOpen);
    });
    connect(ComPort1, &serial::ComPort::afterClose, this, [this] {
        ComSignal1->reset();
        ComSignal2->reset();
        callGuarded(&TForm1::ComPort1AfterClose);
    });
    connect(ComPort1, &serial::ComPort::afterWrite, ComSignal1, &serial::ActivityLamp::pulse);
    connect(ComPort1, &serial::ComPort::rxChar, this, guard(&TForm1::ComPort1RxChar));
    // While a port across the network is being opened the window shows the closed look with
    // "Закрыть", which cancels; the open look comes with afterOpen.
    connect(ComPort1, &serial::ComPort::openingChanged, this, [this](bool opening) {
        if (isVisible() && !ComPort1->active())
            showOpeningLook(opening);
    });
    const auto raise = [this](const serial::LinkFailure &failure) {
        emit errorRaised(portMessage(failure));
    };
    connect(ComPort1, &serial::ComPort::openFailed, this,
            [this, raise](const serial::LinkFailure &failure) {
                if (failure.kind == serial::LinkFailure::Kind::UnknownCertificate)
                    askTrust(failure);
                else
                    raise(failure);
            });
    connect(ComPort1, &serial::ComPort::lineFailed, this, raise);
    connect(ComPort1, &serial::ComPort::writeFailed, this, raise);
    connect(ComPort1, &serial::ComPort::writeHeld, this, raise);

    // Each reply, once its read delay has passed, is one line of the log; a close logs the reply
    // in hand first, whether the user closes the port or the device goes away.
    m_replies = new serial::ReplyReader(ComPort1, this);
    connect(m_replies, &serial::ReplyReader::replyRead, this, guard(&TForm1::AfterRead));
    connect(m_replies, &serial::ReplyReader::readFailed, this, raise);
}

void TForm1::buildPortGroup()
{
    Panel26 = place(new QFrame(this), QStringLiteral("Panel26"), 8, 5, 320, 82);
    Panel26->setFrameStyle(QFrame::Panel | QFrame::Raised);

    auto flatPanel = [this](const char *objectName, const char *caption, int x, int w,
                            const QColor &color) {
        auto *panel = new BevelPanel(QString::fromUtf8(caption), BevelPanel::Bevel::Flat, Panel26);
        place(panel, QString::fromLatin1(objectName), x, 13, w, 17);
        panel->setFont(fonts::ui(11, true));
        QPalette pal = panel->palette();
        pal.setColor(QPalette::WindowText, pal.color(QPalette::Base)); // the window colour
        panel->setPalette(pal);
        panel->setColor(color);
        return panel;
    };
    Panel1 = flatPanel("Panel1", "ЗАКРЫТ", 17, 106, kMaroon);
    Panel2 = flatPanel("Panel2", "TX", 132, 39, kGreen);
    Panel3 = flatPanel("Panel3", "RX", 181, 39, kGreen);
    Panel4 = flatPanel("Panel4", "CTS", 229, 39, kGreen);
    Panel5 = flatPanel("Panel5", "DSR", 278, 39, kGreen);

    Label2 = place(new QLabel(QStringLiteral("ПОРТ"), Panel26), QStringLiteral("Label2"), 17, 38,
                   27, 13);
    ComboBox1 = place(new QComboBox(Panel26), QStringLiteral("ComboBox1"), 50, 36, 73, 21);
    // Editable through a line edit of its own: setEditable(true) would also build the drop-down
    // list (a list view and its popup) at once, which is left until it is first dropped down.
    ComboBox1->setLineEdit(new QLineEdit(ComboBox1));
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->setMaxVisibleItems(8);
    ComboBox1->setEditText(QStringLiteral("ComboBox1"));
    ComboBox1->installEventFilter(this);
    Label2->setBuddy(ComboBox1);

    Button1 = place(new QPushButton(QStringLiteral("Параметры"), Panel26),
                    QStringLiteral("Button1"), 132, 36, 88, 21);
    Button2 = place(new QPushButton(QStringLiteral("Открыть"), Panel26), QStringLiteral("Button2"),
                    229, 36, 88, 44);
    connect(Button1, &QPushButton::clicked, this, guard(&TForm1::Button1Click));
    connect(Button2, &QPushButton::clicked, this, guard(&TForm1::Button2Click));
    // A user's pick from the list or an edit of the typed name; filling the list from code is not.
    connect(ComboBox1, &QComboBox::activated, this, guard(&TForm1::ComboBox1Change));
    connect(ComboBox1->lineEdit(), &QLineEdit::textEdited, this, guard(&TForm1::ComboBox1Change));

    Label1 = place(new QLabel(QStringLiteral("Задержка"), Panel26), QStringLiteral("Label1"), 17,
                   64, 51, 13);
    Edit1 =
        place(new QLineEdit(QStringLiteral("0"), Panel26), QStringLiteral("Edit1"), 81, 61, 42, 17);
    Edit1->setReadOnly(true);
    Edit1->setEnabled(false);
    Edit1->setFocusPolicy(Qt::NoFocus);

    ScrollBar1 = place(new QScrollBar(Qt::Horizontal, Panel26), QStringLiteral("ScrollBar1"), 132,
                       61, 88, 17);
    ScrollBar1->setRange(1, 500);
    ScrollBar1->setValue(1);
    ScrollBar1->setSingleStep(1);
    ScrollBar1->setPageStep(1);
    ScrollBar1->setFocusPolicy(Qt::NoFocus);
    // Its context menu would move the bar from code, behind the read delay's back.
    ScrollBar1->setContextMenuPolicy(Qt::NoContextMenu);
    // Only a user's movement counts; setting the position from code changes nothing else.
    connect(ScrollBar1, &QScrollBar::actionTriggered, this, guard(&TForm1::ScrollBar1Scroll));
}

void TForm1::buildTuningGroup()
{
    Panel28 = place(new QFrame(this), QStringLiteral("Panel28"), 334, 5, 205, 82);
    Panel28->setFrameStyle(QFrame::Panel | QFrame::Raised);

    Label3 = place(new QLabel(QStringLiteral("-----"), Panel28), QStringLiteral("Label3"), 352, 15,
                   87, 14);
    Label3->setFont(fonts::ui(12, true));
    Label3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette hot = Label3->palette();
    hot.setColor(QPalette::WindowText, kHotLight);
    Label3->setPalette(hot);

    Label4 = place(new QLabel(QStringLiteral("----"), Panel28), QStringLiteral("Label4"), 461, 15,
                   20, 14);
    Label4->setFont(fonts::ui(12, true));

    Panel27 = place(new QFrame(Panel28), QStringLiteral("Panel27"), 346, 29, 185, 33);
    m_bandGroup = new QButtonGroup(this);
    for (int i = 0; i < int(m_bandButtons.size()); ++i) {
        const tuning::Band band = bandOfButton(i);
        const std::string_view caption = tuning::bandRow(band).caption;
        auto *button = new QRadioButton(
            QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())), Panel27);
        place(button, numbered("RadioButton", 3 + i), 351 + 45 * i, 38, 38, 17);
        m_bandGroup->addButton(button, static_cast<int>(band));
        m_bandButtons[i] = button;
    }
    // The band buttons are 38 pixels wide: the indicator and "УКВ" fit only with the caption two
    // pixels from the indicator. Set once the buttons exist: a widget made inside a parent that
    // already has a style sheet takes the application's font, not the window's.
    Panel27->setStyleSheet(QStringLiteral("QRadioButton { spacing: 2px; }"));
    m_bandGroup->button(static_cast<int>(tuning::kStartBand))->setChecked(true);
    // Only a user's change of band counts: a click on the band already selected resets nothing.
    connect(m_bandGroup, &QButtonGroup::idClicked, this, [this](int id) {
        const auto band = static_cast<tuning::Band>(id);
        if (band != m_band)
            callGuarded(&TForm1::selectBand, band);
    });

    TrackBar1 =
        place(new QSlider(Qt::Horizontal, Panel28), QStringLiteral("TrackBar1"), 342, 59, 187, 22);
    TrackBar1->setTickPosition(QSlider::NoTicks);
    TrackBar1->setRange(2000, 8000);
    TrackBar1->setValue(2000);
    TrackBar1->setSingleStep(1);
    TrackBar1->setPageStep(0);           // page keys and clicks beside the thumb do not move it
    TrackBar1->installEventFilter(this); // nor does the style's middle-click jump
    connect(TrackBar1, &QSlider::valueChanged, this, guard(&TForm1::TrackBar1Change));
}

void TForm1::buildRegisterGrid()
{
    auto *fieldLength = new LengthLimit(kHexFieldLength, this);
    for (int row = 0; row < registers::kRegisterCount; ++row) {
        const int r = row + 1;
        const int y = kRowTop + kRowHeight * row;

        const QString caption = QString(r < 10 ? 5 : 4, QLatin1Char(' ')) + QString::number(r);
        auto *label = new BevelPanel(caption, BevelPanel::Bevel::Bump, this);
        place(label, numbered("Panel", 5 + r), 8, y, 40, kRowHeight);
        disableKeepingTextColour(label);
        m_rowLabels[row] = label;

        auto *bits = new BevelPanel(QString(), BevelPanel::Bevel::Bump, this);
        // Row 10's bit panel sits one pixel lower than the rest.
        place(bits, numbered("Panel", 15 + r), 141, r == 10 ? y + 1 : y, 188, kRowHeight);
        bits->setColor(QColor::fromRgb(kRows[row].bitPanelColor));
        m_bitPanels[row] = bits;
        for (int box = 0; box < registers::kBitsPerRegister; ++box) {
            auto *check = new QCheckBox(bits);
            check->setObjectName(numbered("CheckBox", 8 * row + box + 1));
            check->setGeometry(kBitBoxX[box], 2, 13, 17);
            m_bitBoxes[row][box] = check;
        }

        auto *edit = new QLineEdit(QString::fromLatin1(kRows[row].initialHex), this);
        place(edit, numbered("Edit", 1 + r), 54, y, 81, kRowHeight);
        // A line edit cuts what it is given to its maximum length without a word: a pasted
        // "000...0C2" would send 00. A text longer than the field holds is refused whole, and
        // said; the field keeps what it had. (The edit cuts at one more than that, so that what
        // it cuts is refused too; it says so twice, once for the cut and once for the refusal.)
        edit->setMaxLength(kHexFieldLength + 1);
        edit->setValidator(fieldLength);
        auto refusing = std::make_shared<bool>(false);
        connect(edit, &QLineEdit::inputRejected, this, [this, row, refusing] {
            if (std::exchange(*refusing, true))
                return;
            QTimer::singleShot(0, this, [this, row, refusing] {
                *refusing = false;
                emit errorRaised(
                    QStringLiteral("Поле R%1 вмещает не больше %2 знаков: текст не принят, "
                                   "поле не изменилось")
                        .arg(row + 1)
                        .arg(kHexFieldLength));
            });
        });
        m_hexFields[row] = edit;

        // The send box lies over the left part of the row label; the label's leading spaces keep
        // its number clear of the box.
        const bool wide = r == 3 || r == 4 || r == 7 || r == 10;
        auto *send = new QCheckBox(this);
        place(send, numbered("CheckBox", 80 + r), r == 10 ? 11 : 12, y + 2, wide ? 15 : 14, 17);
        send->setChecked(true);
        send->raise();
        m_sendBoxes[row] = send;
    }
}

void TForm1::buildLogAndBottomRow()
{
    Memo1 = place(new receivelog::LogView(this), QStringLiteral("Memo1"), 335, 96, 204, 210);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setFocusPolicy(Qt::ClickFocus);
    Memo1->setFont(fonts::terminal(11));
    QPalette log = Memo1->palette();
    log.setColor(QPalette::Text, kLogText);
    Memo1->setPalette(log);

    Button3 = place(new QPushButton(QStringLiteral("Отправить"), this), QStringLiteral("Button3"),
                    8, 312, 127, 25);
    Button3->setEnabled(false);
    accessibility::remakeSendButton(Button3);
    // A mouse click sends from the release itself, before the button repaints: the button
    // repaints synchronously before it emits clicked(), and that repaint waits on the display.
    // Its clicked() then has nothing left to do; the keyboard's click sends from clicked().
    // What it buys: the benchmark's click -> frame time of our own is within its goal only so.
    Button3->installEventFilter(this);
    connect(Button3, &QPushButton::clicked, this, [this] {
        if (std::exchange(m_sentOnRelease, false))
            return;
        callGuarded(&TForm1::Button3Click);
    });
    Button5 = place(new QPushButton(QStringLiteral("Пересчитать"), this), QStringLiteral("Button5"),
                    141, 312, 187, 25);
    Button5->setEnabled(false);
    connect(Button5, &QPushButton::clicked, this, guard(&TForm1::Button5Click));

    RadioButton1 = place(new QRadioButton(QStringLiteral("ТЕКСТ"), this),
                         QStringLiteral("RadioButton1"), 357, 316, 57, 17);
    RadioButton2 = place(new QRadioButton(QStringLiteral("HEX"), this),
                         QStringLiteral("RadioButton2"), 416, 316, 47, 17);
    m_modeGroup = new QButtonGroup(this);
    m_modeGroup->addButton(RadioButton1);
    m_modeGroup->addButton(RadioButton2);
    RadioButton1->setChecked(true);

    Button4 = place(new QPushButton(QStringLiteral("Очистить"), this), QStringLiteral("Button4"),
                    465, 312, 74, 25);
    connect(Button4, &QPushButton::clicked, this, guard(&TForm1::Button4Click));

    StatusBar1 = place(new QStatusBar(this), QStringLiteral("StatusBar1"), 0,
                       kClientHeight - kStatusBarHeight, kClientWidth, kStatusBarHeight);
    StatusBar1->setSizeGripEnabled(false);
    m_statusReceived = new QLabel(QStringLiteral("Принято"), StatusBar1);
    m_statusReceived->setObjectName(QStringLiteral("StatusPanel0"));
    m_statusReceived->setFixedWidth(250);
    m_statusSent = new QLabel(QStringLiteral("Передано"), StatusBar1);
    m_statusSent->setObjectName(QStringLiteral("StatusPanel1"));
    StatusBar1->addWidget(m_statusReceived);
    StatusBar1->addWidget(m_statusSent, 1);
}

void TForm1::setTabOrder()
{
    QList<QWidget *> order{Button3, RadioButton1, RadioButton2, Button4};
    for (QLineEdit *edit : m_hexFields)
        order << edit;
    for (const auto &row : m_bitBoxes)
        for (QCheckBox *box : row)
            order << box;
    order << Button5 << Button1 << Button2 << ComboBox1;
    for (QCheckBox *box : m_sendBoxes)
        order << box;
    for (QRadioButton *band : m_bandButtons)
        order << band;
    order << TrackBar1;
    for (int i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);

    // Of each radio group Tab reaches only the selected button; the arrow keys move within it.
    for (QButtonGroup *group : {m_bandGroup, m_modeGroup}) {
        auto follow = [](QAbstractButton *button, bool checked) {
            button->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
        };
        for (QAbstractButton *button : group->buttons())
            follow(button, button->isChecked());
        connect(group, &QButtonGroup::buttonToggled, this, follow);
    }
}

void TForm1::setAccessibleNames()
{
    for (int row = 0; row < registers::kRegisterCount; ++row) {
        const QString reg = QStringLiteral("R") + QString::number(row + 1);
        m_rowLabels[row]->setAccessibleName(QStringLiteral("Регистр ") + reg);
        m_sendBoxes[row]->setAccessibleName(reg + QStringLiteral(", отправить"));
        m_hexFields[row]->setAccessibleName(reg + QStringLiteral(", шестнадцатеричное значение"));
        m_bitPanels[row]->setAccessibleName(reg + QStringLiteral(", биты"));
        for (int box = 0; box < registers::kBitsPerRegister; ++box)
            m_bitBoxes[row][box]->setAccessibleName(reg + QStringLiteral(", бит ") +
                                                    QString::number(7 - box));
    }
    Panel26->setAccessibleName(QStringLiteral("Порт"));
    Panel28->setAccessibleName(QStringLiteral("Настройка"));
    Panel27->setAccessibleName(QStringLiteral("Диапазон"));
    ComboBox1->setAccessibleName(QStringLiteral("ПОРТ"));
    Edit1->setAccessibleName(QStringLiteral("Задержка, мс"));
    ScrollBar1->setAccessibleName(QStringLiteral("Задержка чтения, мс"));
    TrackBar1->setAccessibleName(QStringLiteral("Настройка частоты"));
    Memo1->setAccessibleName(QStringLiteral("Журнал приёма"));
    StatusBar1->setAccessibleName(QStringLiteral("Счётчики байт"));
}

void TForm1::FormCreate()
{
    startPortList();
    UpdateReceivedCount(0);
    UpdateSentCount(0);
    showReadDelay();
    startTuning();
    SETDATA();
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_centred)
        return;
    m_centred = true;
    if (const QScreen *desktop = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(desktop->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TForm1::closeEvent(QCloseEvent *event)
{
    callGuarded(&TForm1::FormClose);
    event->accept();
}

void TForm1::FormClose()
{
    ComPort1->setActive(false);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    // The press only marks the button down; its look follows with the next paint, not at once.
    if (watched == Button3 && Button3->isEnabled() && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        Button3->setDown(true);
        return true;
    }
    if (watched == Button3 && Button3->isEnabled() && event->type() == QEvent::MouseButtonRelease) {
        const auto *release = static_cast<QMouseEvent *>(event);
        if (release->button() == Qt::LeftButton && Button3->isDown() &&
            Button3->rect().contains(release->position().toPoint())) {
            callGuarded(&TForm1::Button3Click);
            m_sentOnRelease = true;
            // Should the button not count this release as a click after all, the next one
            // must not be swallowed.
            QTimer::singleShot(0, this, [this] { m_sentOnRelease = false; });
        }
    }
    if (watched == TrackBar1 &&
        (event->type() == QEvent::MouseButtonPress ||
         event->type() == QEvent::MouseButtonDblClick) &&
        static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton)
        return true;
    // The port box is entered when the focus comes from another control, not when the window is
    // activated again or a popup closes.
    if (watched == ComboBox1 && event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
            reason == Qt::MouseFocusReason || reason == Qt::ShortcutFocusReason)
            callGuarded(&TForm1::ComboBox1Enter);
    }
    return QWidget::eventFilter(watched, event);
}

// ---- register bank views ----

void TForm1::IntToBin(int row, quint8 value)
{
    if (row < 0 || row >= registers::kRegisterCount)
        return;
    const registers::BitRow bits = registers::bitsOf(value);
    for (int box = 0; box < registers::kBitsPerRegister; ++box)
        m_bitBoxes[row][box]->setChecked(bits[box]);
}

void TForm1::SETDATA()
{
    std::array<std::string, registers::kRegisterCount> texts;
    for (int row = 0; row < registers::kRegisterCount; ++row)
        texts[row] = m_hexFields[row]->text().toStdString();
    if (const auto error = m_bank.loadFields(texts))
        throw HandlerFailure(error->message);
    for (int row = 0; row < registers::kRegisterCount; ++row)
        IntToBin(row, m_bank.at(row));
}

void TForm1::Button5Click()
{
    for (int row = 0; row < registers::kRegisterCount; ++row) {
        registers::BitRow bits{};
        for (int box = 0; box < registers::kBitsPerRegister; ++box)
            bits[box] = m_bitBoxes[row][box]->isChecked();
        m_bank.set(row, registers::byteOf(bits));
        setHexField(row, m_bank.at(row));
    }
}

void TForm1::setHexField(int row, quint8 value)
{
    m_hexFields[row]->setText(QString::fromStdString(registers::toHex2(value)));
}

// ---- tuning ----

void TForm1::startTuning()
{
    const tuning::BandRow &start = tuning::bandRow(tuning::kStartBand);
    m_band = tuning::kStartBand;
    {
        const QSignalBlocker quiet(TrackBar1);
        TrackBar1->setRange(start.minimum, start.maximum);
        TrackBar1->setValue(start.start);
    }
    // The initial texts of R3 and R4 already hold the start word: only the read-outs change.
    updateReadouts();
}

void TForm1::updateReadouts()
{
    const auto pll = static_cast<std::uint16_t>(TrackBar1->value());
    Label3->setText(QString::fromStdString(tuning::frequencyText(m_band, pll)));
    Label4->setText(QString::fromStdString(tuning::pllText(pll)));
    // The read-out grows to the right with its text and keeps its height.
    Label4->resize(qMax(20, Label4->sizeHint().width()), 14);
}

void TForm1::TrackBar1Change()
{
    updateReadouts();
    const auto pll = static_cast<std::uint16_t>(TrackBar1->value());
    for (const auto &[row, value] : {std::pair{tuning::kPllHighRow, tuning::pllHigh(pll)},
                                     std::pair{tuning::kPllLowRow, tuning::pllLow(pll)}}) {
        setHexField(row, value);
        IntToBin(row, value);
    }
}

void TForm1::selectBand(tuning::Band band)
{
    const tuning::BandRow &target = tuning::bandRow(band);
    {
        // QSlider clamps its position into every new range; the position is set right after, so
        // what it passes through on the way is never shown.
        const QSignalBlocker quiet(TrackBar1);
        TrackBar1->setRange(target.minimum, target.maximum);
        TrackBar1->setValue(target.start);
    }
    m_band = band;
    for (const tuning::Preset &preset : tuning::presets(band)) {
        m_bank.set(preset.row, preset.value);
        setHexField(preset.row, preset.value);
        IntToBin(preset.row, preset.value);
    }
    TrackBar1Change();
}

// ---- port control and byte counters ----

// Fills the box's list from the system and selects the first port (the list must be empty).
void TForm1::listPortsIntoBox()
{
    ComboBox1->addItems(serial::PortList::system().names());
    if (ComboBox1->count() > 0)
        ComboBox1->setCurrentIndex(0);
}

void TForm1::startPortList()
{
    listPortsIntoBox();
    ComPort1->setDeviceName(serial::prefixedName(ComboBox1->currentText()));
    network::warmUp(ComboBox1->currentText());
}

void TForm1::ComboBox1Enter()
{
    ComboBox1->clear();
    listPortsIntoBox();
    ComPort1->setDeviceName(ComboBox1->currentText());
}

void TForm1::ComboBox1Change()
{
    ComPort1->setDeviceName(serial::prefixedName(ComboBox1->currentText()));
    network::warmUp(ComboBox1->currentText());
}

void TForm1::Button1Click()
{
    const QString name = serial::bareName(ComPort1->deviceName());
    const std::optional<serial::RemoteName> remote = serial::parseRemoteName(name);
    if (remote && remote->kind == serial::RemoteName::Kind::RawTcp) {
        // Raw TCP carries bytes only: the speed and the format are the server's.
        auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Kestrano"),
                                    QStringLiteral("Порт %1 — простой TCP-порт: настроек линии у "
                                                   "него нет, скорость и формат задаёт сервер. "
                                                   "Чтобы задавать их отсюда, откройте порт как "
                                                   "rfc2217://…")
                                        .arg(name),
                                    QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("NoSettingsBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    if (!remote)
        serial::requireKnownPort(ComPort1->deviceName());
    auto *dialog = new PortSettingsDialog(
        remote ? name : serial::systemLocation(ComPort1->deviceName()), ComPort1->settings(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this,
            [this, dialog] { ComPort1->setSettings(dialog->settings()); });
    dialog->open();
}

void TForm1::Button2Click()
{
    const bool open = !ComPort1->active() && !ComPort1->opening();
    if (open) {
        // A port over TLS trusts what the user's known-servers file records, and shows the
        // user's client certificate where there is one beside it.
        serial::TlsOptions tls;
        tls.knownServers = trust::KnownServers::defaultPath();
        const QString folder = QFileInfo(tls.knownServers).path();
        const QString cert = folder + QStringLiteral("/client.crt");
        const QString key = folder + QStringLiteral("/client.key");
        if (QFileInfo::exists(cert) || QFileInfo::exists(key)) {
            tls.certFile = cert;
            tls.keyFile = key;
        }
        ComPort1->setTlsOptions(tls);
    }
    ComPort1->setActive(open);
}

void TForm1::askTrust(const serial::LinkFailure &failure)
{
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Kestrano"),
                                trustQuestion(failure), QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("TrustServerBox"));
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QDialog::finished, this, [this, box, failure] {
        if (box->clickedButton() == box->button(QMessageBox::Yes))
            trustAndOpen(failure);
    });
    box->open();
}

void TForm1::trustAndOpen(const serial::LinkFailure &failure)
{
    const std::optional<trust::Fingerprint> fingerprint =
        trust::Fingerprint::parse(failure.fingerprint);
    int error = 0;
    if (!fingerprint ||
        !trust::KnownServers(failure.file).record(failure.address(), *fingerprint, &error)) {
        serial::LinkFailure unusable = failure;
        unusable.kind = serial::LinkFailure::Kind::KnownServersUnusable;
        unusable.errorCode = error;
        emit errorRaised(portMessage(unusable));
        return;
    }
    // The port named then, if it is still the one in the box and still closed.
    if (serial::bareName(ComPort1->deviceName()) == failure.port && !ComPort1->active() &&
        !ComPort1->opening())
        callGuarded(&TForm1::Button2Click);
}

void TForm1::ComPort1AfterOpen()
{
    if (isVisible())
        showPortLook(true);
    m_received = 0;
    m_sent = 0;
    m_logFull = false;
    UpdateSentCount(0);
    UpdateReceivedCount(0);
}

void TForm1::ComPort1AfterClose()
{
    if (isVisible())
        showPortLook(false);
}

void TForm1::showPortLook(bool open)
{
    Button2->setText(open ? QStringLiteral("Закрыть") : QStringLiteral("Открыть"));
    Button1->setEnabled(!open);
    ComboBox1->setEnabled(!open);
    Panel1->setText(open ? QStringLiteral("ОТКРЫТ") : QStringLiteral("ЗАКРЫТ"));
    Panel1->setColor(open ? kRed : kMaroon);
    Button3->setEnabled(open);
    Button5->setEnabled(open);
}

void TForm1::showOpeningLook(bool opening)
{
    showPortLook(false);
    if (!opening)
        return;
    Button2->setText(QStringLiteral("Закрыть"));
    Button1->setEnabled(false);
    ComboBox1->setEnabled(false);
}

void TForm1::showLineLamps(bool cts, bool dsr)
{
    Panel4->setColor(cts ? kRed : kGreen);
    Panel5->setColor(dsr ? kRed : kGreen);
}

// The received bytes are counted as they are logged. The input is not cleared here: what arrived
// after the count was taken belongs to the next receive event.
void TForm1::UpdateReceivedCount(qint64 n)
{
    m_received += n;
    m_statusReceived->setText(QStringLiteral("Принято байт: ") + QString::number(m_received));
}

void TForm1::UpdateSentCount(qint64 n)
{
    m_sent += n;
    m_statusSent->setText(QStringLiteral("Передано байт : ") + QString::number(m_sent));
}

// ---- register frame ----

void TForm1::Button3Click()
{
    SETDATA();
    registers::SendMask ticked{};
    for (int row = 0; row < registers::kRegisterCount; ++row)
        ticked[row] = m_sendBoxes[row]->isChecked();
    const registers::Frame frame(m_bank.values(), ticked);
    if (frame.empty())
        return;
    const auto &bytes = frame.bytes();
    // Counted when handed over: at once on a free line, or once the frame before it has gone out.
    // What the port takes back or a close drops comes off again: of the frame's bytes that did
    // not go out, the register bytes are the last ones (the count byte goes first).
    const qint64 counted = frame.countedBytes();
    ComPort1->write(
        QByteArray(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<qsizetype>(bytes.size())),
        [this, counted] { UpdateSentCount(counted); },
        [this, counted](qsizetype notSent) {
            UpdateSentCount(-std::min<qint64>(notSent, counted));
        });
}

// ---- receive log ----

// Bytes arrived: the RX lamp lights. The reply itself is read by m_replies once its delay has
// passed, and comes back through AfterRead.
void TForm1::ComPort1RxChar()
{
    ComSignal2->pulse();
}

// Of a reply that would take the log past its bound, the part that fits is logged, and the port
// is closed with one message naming the bound.
void TForm1::AfterRead(const QByteArray &bytes)
{
    const qint64 room = m_logBound - m_logged;
    const auto kept = qsizetype(std::clamp<qint64>(room, 0, bytes.size()));
    if (kept > 0) {
        Memo1->appendLine(kept == bytes.size() ? bytes : bytes.left(kept),
                          RadioButton2->isChecked() ? receivelog::LogMode::Hex
                                                    : receivelog::LogMode::Text);
        m_logged += kept;
        UpdateReceivedCount(kept);
    }
    if (kept < bytes.size() && !m_logFull) {
        m_logFull = true;
        // From the event loop: this may run inside the port's own close.
        QMetaObject::invokeMethod(this, &TForm1::closeForFullLog, Qt::QueuedConnection);
    }
}

void TForm1::closeForFullLog()
{
    serial::LinkFailure full;
    full.kind = serial::LinkFailure::Kind::LogFull;
    full.port = serial::bareName(ComPort1->deviceName());
    full.boundBytes = m_logBound;
    ComPort1->setActive(false);
    emit errorRaised(portMessage(full));
}

void TForm1::showReadDelay()
{
    ScrollBar1->setValue(m_replies->readDelay());
    Edit1->setText(QString::number(ScrollBar1->value()));
}

void TForm1::ScrollBar1Scroll()
{
    // Called as the movement happens: the slider position is already the new one, the value not
    // yet.
    const int position = ScrollBar1->sliderPosition();
    Edit1->setText(QString::number(position));
    m_replies->setReadDelay(position);
}

void TForm1::Button4Click()
{
    Memo1->clear();
    m_logged = 0;
}
