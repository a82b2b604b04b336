/*
 * Builds a chat dialog that sends typed text to the Home Assistant conversation agent and shows
 * the exchange as speech bubbles. A message goes from the input through sendMessage, which adds
 * the user's bubble, marks the dialog busy and starts a detached request coroutine. The coroutine
 * awaits the service and turns the result, or any exception, into a reply line, which it hands
 * back through append, updateSending and scrollToBottom. The _isSending flag is the shared state:
 * it locks the input, swaps the send icon for a spinner and shows a typing indicator, so only one
 * request is in flight. The dialog shows a placeholder page until the first line is appended, then
 * the scrolling list.
 */
#include "providers/app_state.h"
#include "services/home_assistant_service.h"
#include "ui/dialogs/entity_dialogs.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/controls.h"
#include "ui/kit/material_icons.h"
#include "ui/kit/progress_circle.h"
#include "ui/kit/ui_tasks.h"
#include "ui/kit/wrapping_label.h"
#include "utils/app_error.h"
#include "utils/dialog_values.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace quillane {

namespace {

// Who a chat line belongs to. buildLine derives it from a ChatMessage and uses it to pick the
// line's object name, avatar icon, colours and side.
enum class Speaker { user, reply, error };

// The theme's grey at this opacity (0..255), for a style sheet.
QString faintGrey(int alpha)
{
    QColor grey = ui::theme().muted;
    grey.setAlpha(alpha);
    // HexArgb puts the alpha first (#AARRGGBB), a form a style sheet's color accepts with
    // transparency; faintGrey(90), for example, starts with 5a.
    return grey.name(QColor::HexArgb);
}

// One entry of the chat. isUser takes precedence over isError when both are set, because buildLine
// tests isUser first.
struct ChatMessage {
    QString text;
    bool isUser = false;
    bool isError = false;
};

// The rounded bubble behind a chat line: corners of 16, the speaker's bottom corner 4.
class Bubble : public QWidget {
public:
    // sharpBottomRight picks which bottom corner gets the small radius: true (user lines) sharpens
    // the bottom-right corner, false sharpens the bottom-left.
    Bubble(QColor ground, bool sharpBottomRight, QWidget *parent)
        : QWidget(parent)
        , _ground(ground)
        , _sharpRight(sharpBottomRight)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        const qreal big = 16, small = 4;
        // bl and br are the bottom-left and bottom-right radii. With _sharpRight true, bl is 16
        // and br is 4; otherwise the values swap.
        const qreal bl = _sharpRight ? big : small, br = _sharpRight ? small : big;
        QPainterPath path;
        // The outline runs clockwise from the top edge. Each quadTo uses the rectangle's corner as
        // its control point, so a corner becomes a curve from radius-distance along one side to
        // the same distance along the other.
        path.moveTo(r.left() + big, r.top());
        path.lineTo(r.right() - big, r.top());
        path.quadTo(r.topRight(), QPointF(r.right(), r.top() + big));
        path.lineTo(r.right(), r.bottom() - br);
        path.quadTo(r.bottomRight(), QPointF(r.right() - br, r.bottom()));
        path.lineTo(r.left() + bl, r.bottom());
        path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - bl));
        path.lineTo(r.left(), r.top() + big);
        path.quadTo(r.topLeft(), QPointF(r.left() + big, r.top()));
        painter.fillPath(path, _ground);
    }

private:
    QColor _ground;
    bool _sharpRight;
};

// Three dots that brighten once, each over its own time, from when they are first shown.
class TypingDots : public QWidget {
public:
    explicit TypingDots(QWidget *parent)
        : QWidget(parent)
    {
        // Three 8 px dots with two 4 px gaps make 32 px of width. paintEvent draws the dots 12 px
        // apart (8 + 4), which matches this width.
        setFixedSize(3 * 8 + 2 * 4, 8);
        // Repaints about every 16 ms. The timer stops itself once 1000 ms have passed since the
        // first show; that is when the slowest dot, dot 2 with a 1000 ms span, has reached its
        // final brightness.
        _timer.setInterval(16);
        connect(&_timer, &QTimer::timeout, this, [this] {
            update();
            if (_clock.elapsed() >= 1000)
                _timer.stop();
        });
    }

    // Gives the brightness (0.3..1.0) of dot 0..2 at elapsedMs. Progress t goes from 0 to 1 over
    // 600 + 200 × dot ms, is offset by 0.3 × dot, and only its fractional part counts. For dot 1
    // at 400 ms, t = 400 / 800 = 0.5 and shifted = 0.8, which gives 0.3 + 0.7 × 0.8 = 0.86. Once t
    // reaches 1 the dots settle at 0.3, 0.51 and 0.72.
    static double opacity(int dot, qint64 elapsedMs)
    {
        const double t = std::clamp(double(elapsedMs) / (600 + 200 * dot), 0.0, 1.0);
        const double shifted = t + 0.3 * dot;
        return 0.3 + 0.7 * (shifted - std::floor(shifted));
    }

protected:
    void showEvent(QShowEvent *) override
    {
        // Only the first show starts the clock, so hiding and showing the dots again does not
        // replay the animation.
        if (!_clock.isValid()) {
            _clock.start();
            _timer.start();
        }
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Before the first show the clock is invalid, so the dots paint as they would at 0 ms.
        const qint64 elapsed = _clock.isValid() ? _clock.elapsed() : 0;
        for (int i = 0; i < 3; ++i) {
            painter.setBrush(ui::withAlpha(ui::theme().muted, opacity(i, elapsed)));
            painter.drawEllipse(QRectF(i * 12, 0, 8, 8));
        }
    }

private:
    QElapsedTimer _clock;
    QTimer _timer;
};

// The assistant chat: one request at a time to the server's conversation agent.
class ConversationDialog final : public EntityDialogContent {
public:
    ConversationDialog(const EntityDialogContext &context, QWidget *parent)
        : EntityDialogContent(parent)
        , _state(context.appState)
    {
        setObjectName(QStringLiteral("conversationDialog"));
        if (auto *title = findChild<QLabel *>(QStringLiteral("entityDialogTitle")))
            title->hide(); // the header shows the name beside the icon
        body()->setSpacing(0);

        auto *header = new QHBoxLayout;
        header->setContentsMargins(0, 0, 40, 12);
        header->setSpacing(12);
        auto *icon = new ui::IconDisc(QStringLiteral("chat"), 24, 10, this);
        icon->setColors(ui::withAlpha(ui::theme().indigo, 0.12), ui::theme().indigo);
        icon->setCornerRadius(12);
        header->addWidget(icon);
        auto *names = new QVBoxLayout;
        names->setSpacing(0);
        // _name starts empty; setEntity fills it with the entity's friendly name.
        _name = ui::sizedLabel(QString(), 16, QFont::Bold, this, {}, Qt::AlignLeft);
        _name->setObjectName(QStringLiteral("conversationName"));
        names->addWidget(_name);
        names->addWidget(
            ui::sizedLabel(QStringLiteral("AI Assistant"), 12, QFont::Normal, this, ui::theme().muted, Qt::AlignLeft));
        header->addLayout(names, 1);
        body()->addLayout(header);
        auto *divider = new QFrame(this);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Plain);
        divider->setStyleSheet(QStringLiteral("color: %1;").arg(faintGrey(90)));
        body()->addWidget(divider);

        // _area stacks two pages: the placeholder, added first and so shown first, and the message
        // list, which append switches to once any line exists.
        _area = new QStackedWidget(this);
        auto *placeholder = new QWidget(_area);
        placeholder->setObjectName(QStringLiteral("chatPlaceholder"));
        auto *placeholderColumn = new QVBoxLayout(placeholder);
        placeholderColumn->addStretch(1);
        auto *bubbleIcon = new ui::IconDisc(QStringLiteral("chat_bubble_outline"), 56, 0, placeholder);
        bubbleIcon->setColors(Qt::transparent, ui::theme().mutedLight);
        placeholderColumn->addWidget(bubbleIcon, 0, Qt::AlignHCenter);
        placeholderColumn->addWidget(
            ui::sizedLabel(QStringLiteral("Start a conversation"), 16, QFont::Medium, placeholder));
        placeholderColumn->addWidget(ui::sizedLabel(QStringLiteral("Ask me to control your home or get information"),
            13, QFont::Normal, placeholder, ui::theme().muted));
        placeholderColumn->addStretch(1);
        _area->addWidget(placeholder);

        _scroll = new QScrollArea(_area);
        _scroll->setObjectName(QStringLiteral("chatList"));
        _scroll->setWidgetResizable(true);
        _scroll->setFrameShape(QFrame::NoFrame);
        _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *list = new QWidget(_scroll);
        _lines = new QVBoxLayout(list);
        _lines->setContentsMargins(4, 8, 4, 8);
        _lines->setSpacing(0);
        // The list layout ends in a stretch. append and updateSending insert before it, at count()
        // - 1, so lines stay packed at the top and the stretch stays last.
        _lines->addStretch(1);
        _scroll->setWidget(list);
        // The chat lies on the dialog's own ground (setWidget turns filling on).
        list->setAutoFillBackground(false);
        _scroll->viewport()->setAutoFillBackground(false);
        _area->addWidget(_scroll);
        body()->addWidget(_area, 1);

        auto *line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        line->setStyleSheet(QStringLiteral("color: %1;").arg(faintGrey(60)));
        body()->addWidget(line);
        auto *inputRow = new QHBoxLayout;
        inputRow->setContentsMargins(0, 12, 0, 0);
        inputRow->setSpacing(8);
        _input = new QLineEdit(this);
        _input->setObjectName(QStringLiteral("chatInput"));
        _input->setPlaceholderText(QStringLiteral("Type a message..."));
        _input->setMinimumHeight(44);
        _input->setStyleSheet(
            QStringLiteral("QLineEdit { background: %1; color: %2; border: none;"
                           " border-radius: 22px; padding: 0 16px; }"
                           "QLineEdit:read-only { color: %3; }")
                .arg(ui::theme().mutedGround.name(), ui::theme().ink.name(), ui::theme().muted.name()));
        inputRow->addWidget(_input, 1);
        _send = new QPushButton(this);
        _send->setObjectName(QStringLiteral("chatSend"));
        _send->setFixedSize(44, 44);
        _send->setIconSize(QSize(20, 20));
        _send->setIcon(ui::MaterialIcons::icon(QStringLiteral("send"), Qt::white, 20));
        _send->setCursor(Qt::PointingHandCursor);
        inputRow->addWidget(_send);
        // The spinner is a child of the send button, centred in it at (44 - 18) / 2 = 13 px from
        // each edge. updateSending shows it in place of the icon while a request runs.
        _sendSpinner = new ui::ProgressCircle(18, 2, Qt::white, _send);
        _sendSpinner->move((44 - 18) / 2, (44 - 18) / 2);
        _sendSpinner->hide();
        body()->addLayout(inputRow);

        // Both the button and the Return key lead to sendMessage, whose own checks reject empty
        // text and any second send while a request is running.
        connect(_send, &QPushButton::clicked, this, &ConversationDialog::sendMessage);
        connect(_input, &QLineEdit::returnPressed, this, &ConversationDialog::sendMessage);
        // The chat opens ready for typing: the dialog's focus goes to its input.
        setFocusProxy(_input);
        // Applies the idle state once, which also gives the send button its style sheet;
        // updateSending sets that style sheet, the constructor does not.
        updateSending();
    }

    void setEntity(const EntityPtr &entity) override
    {
        // The entity is kept, but only its name is shown; the request sends only the text, not the
        // entity.
        _entity = entity;
        _name->setText(entity->friendlyName());
    }

    // 500 high, less when the frame is smaller: the chat list takes what is
    // left and shrinks first, so the input row stays in view. (The frame's
    // scroll area asks heightForWidth for the least height the content needs.)
    QSize sizeHint() const override { return QSize(560, 500); }
    bool hasHeightForWidth() const override { return false; }
    int heightForWidth(int) const override { return minimumSizeHint().height(); }

private:
    void sendMessage()
    {
        // Whitespace-only input counts as empty. The guard also drops any send while a reply is
        // still awaited.
        const QString text = _input->text().trimmed();
        if (text.isEmpty() || _isSending)
            return;
        // The user's line goes in before _isSending is set, so the typing indicator that
        // updateSending inserts lands below it.
        append({ text, true, false });
        _isSending = true;
        updateSending();
        _input->clear();
        scrollToBottom();
        // The coroutine gets a QPointer rather than this, so after its await it can tell whether
        // the dialog still exists. startDetached runs it without anyone awaiting it.
        ui::startDetached(request(QPointer<ConversationDialog>(this), _state, text));
    }

    // Each request travels alone: only the text, no conversation id.
    static QCoro::Task<> request(QPointer<ConversationDialog> self, QPointer<AppState> state, QString text)
    {
        dialog_values::ChatReply reply;
        try {
            // A vanished AppState is reported like any failed request: as an error line in the
            // chat.
            if (!state)
                throw AppError::exception(QStringLiteral("No Home Assistant connection"));
            const QJsonObject result = co_await state->haService().processConversation(text);
            reply = dialog_values::chatReply(result);
        } catch (...) {
            reply = { dialog_values::chatErrorLine(std::current_exception()), true };
        }
        if (!self)
            co_return; // the dialog closed meanwhile: the answer is dropped
        // The reply goes in first, then the busy flag is cleared. The reply was inserted after the
        // typing indicator, which updateSending then deletes.
        self->append({ reply.text, false, reply.isError });
        self->_isSending = false;
        self->updateSending();
        self->scrollToBottom();
    }

    void append(const ChatMessage &message)
    {
        _messages.append(message);
        // Inserted just before the trailing stretch. The line widget is built without a parent and
        // is reparented to the list when the layout takes it.
        _lines->insertWidget(_lines->count() - 1, buildLine(message));
        // The first append replaces the placeholder with the list; later calls leave the page
        // unchanged.
        _area->setCurrentWidget(_scroll);
    }

    QWidget *buildLine(const ChatMessage &message)
    {
        // isUser is tested first, so a message marked both user and error shows as the user's.
        const Speaker speaker = message.isUser ? Speaker::user : message.isError ? Speaker::error : Speaker::reply;
        auto *line = new QWidget;
        line->setObjectName(speaker == Speaker::user ? QStringLiteral("userLine")
                : speaker == Speaker::error          ? QStringLiteral("errorLine")
                                                     : QStringLiteral("replyLine"));
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(8);
        auto *avatar = new ui::IconDisc(speaker == Speaker::user ? QStringLiteral("person")
                : speaker == Speaker::error                      ? QStringLiteral("error")
                                                                 : QStringLiteral("smart_toy"),
            18, 7, line);
        avatar->setColors(speaker == Speaker::error ? ui::theme().dangerLight : ui::theme().indigoLight,
            speaker == Speaker::error ? ui::theme().danger : ui::theme().indigo);
        const QColor ground = speaker == Speaker::user ? ui::theme().indigo
            : speaker == Speaker::error                ? ui::theme().dangerGround
                                                       : ui::theme().mutedGround;
        const QColor textColor = speaker == Speaker::user ? QColor(Qt::white)
            : speaker == Speaker::error                   ? ui::theme().dangerDeep
                                                          : QColor(0, 0, 0, 222);
        // Only user bubbles get the sharp bottom-right corner, the corner nearest their avatar;
        // the other speakers' bubbles get it bottom-left.
        auto *bubble = new Bubble(ground, speaker == Speaker::user, line);
        auto *bubbleLayout = new QVBoxLayout(bubble);
        bubbleLayout->setContentsMargins(14, 10, 14, 10);
        // As wide as the text, up to the room the list leaves it; longer texts wrap.
        auto *text = new ui::WrappingLabel(message.text, bubble);
        text->setObjectName(QStringLiteral("lineText"));
        QFont font = text->font();
        font.setPixelSize(14);
        text->setFont(font);
        ui::setLabelColor(text, textColor);
        bubbleLayout->addWidget(text);
        // The stretch decides the side. Placed first for user lines, it pushes bubble and avatar
        // to the right; placed last for the others, it keeps them on the left. In both cases the
        // avatar sits level with the bubble's bottom.
        if (speaker == Speaker::user) {
            row->addStretch(1);
            row->addWidget(bubble);
            row->addWidget(avatar, 0, Qt::AlignBottom);
        } else {
            row->addWidget(avatar, 0, Qt::AlignBottom);
            row->addWidget(bubble);
            row->addStretch(1);
        }
        return line;
    }

    // Built like a reply line, with the same avatar and ground, but holding animated dots instead
    // of text. The dots start animating when the line is first shown. updateSending keeps the
    // single instance in _typing.
    QWidget *buildTypingIndicator()
    {
        auto *line = new QWidget;
        line->setObjectName(QStringLiteral("typingIndicator"));
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(8);
        auto *avatar = new ui::IconDisc(QStringLiteral("smart_toy"), 18, 7, line);
        avatar->setColors(ui::theme().indigoLight, ui::theme().indigo);
        row->addWidget(avatar, 0, Qt::AlignBottom);
        auto *bubble = new Bubble(ui::theme().mutedGround, false, line);
        auto *bubbleLayout = new QVBoxLayout(bubble);
        bubbleLayout->setContentsMargins(16, 14, 16, 14);
        bubbleLayout->addWidget(new TypingDots(bubble));
        row->addWidget(bubble);
        row->addStretch(1);
        return line;
    }

    // While an answer is awaited the input takes no typing but keeps the
    // focus: a disabled input would hand it on (to the close button, which
    // the activation key would then press).
    void updateSending()
    {
        // Focus is pulled away only when the send button holds it, and this happens before
        // setEnabled(false) runs below.
        if (_isSending && _send->hasFocus())
            _input->setFocus();
        _input->setReadOnly(_isSending);
        _send->setEnabled(!_isSending);
        _send->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 22px; }")
                                 .arg(_isSending ? ui::theme().muted.name() : ui::theme().indigo.name()));
        // An empty icon leaves the button's face to the spinner child.
        _send->setIcon(_isSending ? QIcon() : ui::MaterialIcons::icon(QStringLiteral("send"), Qt::white, 20));
        _sendSpinner->setVisible(_isSending);
        // The indicator is added at most once per request and deleted when the request ends.
        // Deleting the widget also removes it from the list's layout.
        if (_isSending && !_typing) {
            _typing = buildTypingIndicator();
            _lines->insertWidget(_lines->count() - 1, _typing);
        } else if (!_isSending && _typing) {
            delete _typing;
            _typing = nullptr;
        }
        // Back in the idle state, the input takes focus, ready for the next message.
        if (!_isSending)
            _input->setFocus();
    }

    // After the next layout, glides the list to its end (only while it is on screen).
    void scrollToBottom()
    {
        // A zero-delay timer runs after the pending layout pass, so the scroll bar's maximum
        // already counts the new line. Because the timer is tied to this, the lambda is dropped if
        // the dialog is destroyed first.
        QTimer::singleShot(0, this, [this] {
            if (!_scroll->isVisible())
                return;
            QScrollBar *bar = _scroll->verticalScrollBar();
            // The animation is parented to the bar and deletes itself when it stops, either after
            // its 300 ms or earlier.
            auto *glide = new QPropertyAnimation(bar, "value", bar);
            glide->setDuration(300);
            glide->setEasingCurve(QEasingCurve::OutCubic);
            glide->setStartValue(bar->value());
            glide->setEndValue(bar->maximum());
            glide->start(QAbstractAnimation::DeleteWhenStopped);
        });
    }

    // A QPointer so the request coroutine can detect that AppState is gone.
    QPointer<AppState> _state;
    EntityPtr _entity;
    QList<ChatMessage> _messages;
    // True from sendMessage until the reply arrives. updateSending mirrors it in the input, the
    // button, the spinner and the typing indicator.
    bool _isSending = false;
    QLabel *_name;
    QStackedWidget *_area;
    QScrollArea *_scroll;
    QVBoxLayout *_lines;
    // Holds the typing indicator while a request runs; null otherwise.
    QWidget *_typing = nullptr;
    QLineEdit *_input;
    QPushButton *_send;
    ui::ProgressCircle *_sendSpinner;
};

} // namespace

// Returns a new chat dialog, with parent passed on to its base class. The caller sees only the
// EntityDialogContent interface.
EntityDialogContent *createConversationDialog(const EntityDialogContext &context, QWidget *parent)
{
    return new ConversationDialog(context, parent);
}

} // namespace quillane
