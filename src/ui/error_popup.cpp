#include "ui/error_popup.h"

#include "ui/line_breaks.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// The text with a break opportunity after each character of every word wider than `width`, so
// that word wrap can break it anywhere; other words are left to break at their spaces.
QString breakable_text(const QString& text, const QFontMetrics& metrics, int width)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype end = i;
        while (end < text.size() && !text.at(end).isSpace())
            ++end;
        const QStringView word = QStringView(text).mid(i, end - i);
        if (metrics.horizontalAdvance(word.toString()) <= width) {
            out += word;
        } else {
            for (qsizetype k = 0; k < word.size(); ++k) {
                out += word.at(k);
                // A surrogate pair is one character.
                if (!word.at(k).isHighSurrogate() && k + 1 < word.size())
                    out += break_opportunity;
            }
        }
        for (i = end; i < text.size() && text.at(i).isSpace(); ++i)
            out += text.at(i);
    }
    return out;
}

void copy_exactly(const QLabel* label)
{
    QString shown = label->hasSelectedText() ? label->selectedText() : label->text();
    QGuiApplication::clipboard()->setText(shown.remove(break_opportunity));
}

// The label would copy what it shows, breaks included: its copy key and its context menu copy the
// text itself instead.
class ExactCopy : public QObject {
public:
    explicit ExactCopy(QLabel* label) : QObject(label), label_(label)
    {
        auto* copy = new QAction(QObject::tr("&Copy"), label);
        connect(copy, &QAction::triggered, label, [label] { copy_exactly(label); });
        auto* select_all = new QAction(QObject::tr("Select &All"), label);
        connect(select_all, &QAction::triggered, label, [label] { label->setSelection(0, int(label->text().size())); });
        label->addActions({copy, select_all});
        label->setContextMenuPolicy(Qt::ActionsContextMenu);
        label->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == label_ && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
            if (event->type() == QEvent::KeyPress)
                copy_exactly(label_);
            event->accept();
            return event->type() == QEvent::KeyPress;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QLabel* label_;
};

} // namespace

QDialog* open_error_popup(QWidget* screen, const QString& text)
{
    auto* popup = new QDialog(screen);
    popup->setObjectName(QStringLiteral("invalid_popup"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setWindowTitle(QStringLiteral("Invalid Form data"));
    popup->setWindowModality(Qt::WindowModal);
    // A fixed-size message: a title and a close button, nothing to maximise.
    popup->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    // The popup's size is fixed, and a description may quote a long unbroken value (a time stamp,
    // a host name, an address) that word wrap alone cannot break; such words may break anywhere,
    // and a description too long for the popup scrolls.
    auto* scroll = new QScrollArea(popup);
    scroll->setObjectName(QStringLiteral("popup_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* label = new QLabel(scroll);
    label->setObjectName(QStringLiteral("popup_text"));
    // Descriptions may quote the service's answer: never let it be read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setFocusPolicy(Qt::StrongFocus);
    scroll->setWidget(label);
    // The popup's own background shows through.
    scroll->viewport()->setAutoFillBackground(false);
    label->setAutoFillBackground(false);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, popup);
    QObject::connect(buttons, &QDialogButtonBox::accepted, popup, &QDialog::accept);
    auto* layout = new QVBoxLayout(popup);
    layout->addWidget(scroll, 1);
    layout->addWidget(buttons);

    // Width from the screen's height and height from its width, on purpose.
    popup->setFixedSize(int(screen->height() / 2.0), int(screen->width() / 2.0));
    popup->ensurePolished();
    label->ensurePolished();
    // Room for a line: the popup less its margins and a vertical scroll bar that may be needed.
    const QMargins margins = layout->contentsMargins();
    const int line_width = popup->width() - margins.left() - margins.right() -
        scroll->verticalScrollBar()->sizeHint().width() - 2 * label->margin() - 4;
    label->setText(breakable_text(text, label->fontMetrics(), line_width));
    // What a screen reader speaks of the alert: the message, without the breaks.
    label->setAccessibleName(text);
    new ExactCopy(label);
    popup->open();
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setIcon(QIcon());
    ok->setFocus();
    QAccessibleEvent alert(popup, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    return popup;
}
