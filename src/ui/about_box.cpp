/*
 * Builds the About box and the version text it shows. The text is composed once for each box, and
 * the same string fills the details label and goes to the clipboard, so a user copies exactly what
 * is on screen. The box is laid out, sized and then opened without blocking the caller.
 */
#include "ui/about_box.h"

#include "billing/billing_client.h"
#include "egress_version.h"
#include "ui/destination_text.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSysInfo>
#include <QVBoxLayout>

using billing::transport_description;

QString about_text(const QString& billing_base_url)
{
    // One arg() call fills all nine places in a single pass, so a "%1" inside an inserted value,
    // such as the service's name, is not replaced in turn.
    return QStringLiteral("Egress Meter %1\n"
                          "Qt: %2 (built with %3)\n"
                          "TLS: %4\n"
                          "Billing service: %5\n"
                          "OS: %6 (%7 %8, %9)")
        .arg(QString::fromLatin1(egress_version), QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR),
             transport_description(), billing_service_name(billing_base_url), QSysInfo::prettyProductName(),
             QSysInfo::kernelType(), QSysInfo::kernelVersion(), QSysInfo::currentCpuArchitecture());
}

QDialog* open_about_box(QWidget* parent, const QString& billing_base_url)
{
    auto* box = new QDialog(parent);
    box->setObjectName(QStringLiteral("about_box"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("About Egress Meter"));
    box->setWindowModality(Qt::WindowModal);
    box->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto* icon = new QLabel(box);
    icon->setPixmap(QApplication::windowIcon().pixmap(QSize(64, 64), box->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignTop);
    auto* name = new QLabel(QStringLiteral("Egress Meter"), box);
    name->setObjectName(QStringLiteral("about_name"));
    auto* summary = new QLabel(QStringLiteral("Bytes downloaded from your storage account over the last days."), box);
    summary->setWordWrap(true);

    const QString text = about_text(billing_base_url);
    auto* details = new QLabel(box);
    details->setObjectName(QStringLiteral("about_details"));
    // Set before the text, so that nothing in the inserted values is taken for markup.
    details->setTextFormat(Qt::PlainText);
    details->setText(text);
    details->setWordWrap(true);
    details->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Selectable text alone gives a label focus by click; set after the flags, this lets Tab reach
    // it too.
    details->setFocusPolicy(Qt::StrongFocus);
    details->setAccessibleName(QStringLiteral("Version details"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, box);
    auto* copy = buttons->addButton(QStringLiteral("Copy"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("about_copy_button"));
    copy->setAccessibleName(QStringLiteral("Copy the version details"));
    // The text is captured by value because the box outlives this function.
    QObject::connect(copy, &QPushButton::clicked, box, [copy, text] {
        QApplication::clipboard()->setText(text);
        copy->setText(QStringLiteral("Copied"));
    });
    // Close has the reject role, so it ends the box through reject(), as Escape does; Copy has the
    // action role and leaves it open.
    QObject::connect(buttons, &QDialogButtonBox::rejected, box, &QDialog::reject);
    for (QAbstractButton* button : buttons->buttons())
        button->setIcon(QIcon());

    auto* heading = new QVBoxLayout;
    heading->addWidget(name);
    heading->addWidget(summary);
    auto* top = new QHBoxLayout;
    top->setSpacing(16);
    top->addWidget(icon);
    top->addLayout(heading, 1);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(14);
    layout->addLayout(top);
    layout->addWidget(details);
    layout->addWidget(buttons);

    // A fixed size, worked out before the box is shown: its wrapped lines decide the height.
    constexpr int width = 400;
    // Needs every widget and text in place. The side margins of 20 come out of the 400, leaving
    // 360 for the content.
    box->setFixedSize(width, layout->totalHeightForWidth(width));
    // Returns at once; the caller's pointer is good only until the box closes and deletes itself.
    box->open();
    copy->setFocus();
    return box;
}
