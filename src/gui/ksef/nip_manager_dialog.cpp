/*
 * Lets the user keep the installation's list of NIPs in ConfigManager: add one with an optional
 * label, edit a label, remove one, or make one active. Every change is written to the config at
 * once, then _refresh_list rebuilds the list from it, so the list widget holds nothing of its own
 * beyond the raw NIP stored in each row. One inline form serves both adding and label editing;
 * _mode and _editing_nip, set when the form opens, decide what _on_save does. A two-second timer
 * re-reads the session through _live_session to enable the fetch button, and nip_changed tells the
 * owner whenever the active NIP may have moved.
 */
#include "gui/ksef/nip_manager_dialog.h"

#include "ksef/ksef_session.h"
#include "utils/config_manager.h"
#include "utils/logger.h"
#include "utils/validators.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcNipManager, "Mirelund.gui.nip_manager")

namespace mirelund {

namespace {
const QString FETCH_TOOLTIP = QStringLiteral("Pobierz NIPy podmiotów podrzędnych (JST) z KSeF");
// Appended to a row's text for a stored NIP that fails the check digit; the row also gets a
// tooltip saying so.
const QString BAD_CHECKSUM_MARK = QStringLiteral("  ⚠️ błędna cyfra kontrolna");
} // namespace

bool _validate_nip_checksum(const QString& nip)
{
    // The pattern is compiled once, on the first call; the empty and pattern tests run first, so
    // validate_nip only ever sees strings of exactly ten digits.
    static const QRegularExpression pattern(QString::fromLatin1(_NIP_RE));
    return !nip.isEmpty() && pattern.match(nip).hasMatch() && validate_nip(nip);
}

QString format_nip(const QString& nip, const QString& label)
{
    // For example, ("1234567890", "Gmina") gives "1234567890 - Gmina", and an empty label gives
    // "1234567890" alone.
    return label.isEmpty() ? nip : QStringLiteral("%1 - %2").arg(nip, label);
}

QSet<QThread*>& _active_threads()
{
    // A function-local static built on first use, so every caller shares the one set.
    static QSet<QThread*> threads;
    return threads;
}

// ---------------------------------------------------------------- spinner

SpinnerWidget::SpinnerWidget(QWidget* parent, int size, const QString& color)
    : QWidget(parent), _color(color), _timer(new QTimer(this))
{
    setFixedSize(size, size);
    // Clicks pass through the spinner to the list beneath it, and it stays hidden until start() is
    // called.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
    // Each tick, every _SPINNER_FPS = 25 ms once started, adds 12 degrees, so a full turn takes 30
    // ticks or 750 ms; the modulo keeps _angle within 0..359.
    connect(_timer, &QTimer::timeout, this, [this] {
        _angle = (_angle + 12) % 360;
        update();
    });
}

void SpinnerWidget::start()
{
    _timer->start(_SPINNER_FPS);
    show();
    raise();
}

void SpinnerWidget::stop()
{
    _timer->stop();
    hide();
}

void SpinnerWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen{QColor(_color)};
    pen.setWidth(6);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const int inset = 8;
    // Qt arc angles are in sixteenths of a degree, so this draws a 270 degree arc starting at
    // _angle. The square is shrunk 8 px per side, for example to 64 by 64 px for the default 80 px
    // widget, so the 6 px round-capped pen is not clipped at the edge.
    p.drawArc(rect().adjusted(inset, inset, -inset, -inset), _angle * 16, 270 * 16);
}

// ---------------------------------------------------------------- dialog

NIPManagerDialog::NIPManagerDialog(ConfigManager& config, const ThemePalette& palette, KSeFSession* ksef_session,
                                   SessionGetter ksef_session_getter, QWidget* parent, UserInteraction& ui)
    : QDialog(parent), _config(config), _ui(ui), _session_at_opening(ksef_session),
      _session_getter(std::move(ksef_session_getter))
{
    setWindowTitle(QStringLiteral("Zarządzanie NIPami"));
    setMinimumSize(480, 400);
    setModal(true);
    // _build must run first, because the calls after it use _fetch_button, _list and the row
    // buttons it creates.
    _build(palette);
    _update_fetch_button_visibility();
    _warn_invalid_stored_nips();
    _refresh_list();
    // The spinner is a child outside the layout and is placed by hand in _show_spinner;
    // resizeEvent checks it for null because it only exists from this line on.
    _spinner = new SpinnerWidget(this);
    _session_timer = new QTimer(this);
    // Polling every 2 s lets the fetch button follow a session that logs in or out while the
    // dialog is open.
    _session_timer->setInterval(2000);
    connect(_session_timer, &QTimer::timeout, this, &NIPManagerDialog::_update_fetch_button_visibility);
    _session_timer->start();
}

void NIPManagerDialog::_build(const ThemePalette& pal)
{
    // The first multi-argument arg call fills %1 to %9; the second arg then replaces the lowest
    // placeholder left, %10, with the header colour. Qt style sheets write the namespaced class
    // name as mirelund--NIPManagerDialog.
    setStyleSheet(
        QStringLiteral(
            "mirelund--NIPManagerDialog { background-color: %1; }"
            "QFrame#nipListFrame { background-color: %2; border: 1px solid %3; border-radius: 8px; }"
            "QListWidget { font-size: 14px; border: none; background: transparent; color: %4; }"
            "QListWidget::item { padding: 6px 8px; }"
            "QListWidget::item:selected { background-color: %5; color: %6; }"
            "QFrame#nipFormFrame { background-color: %2; border: 1px solid %7; border-radius: 6px; }"
            "QFrame#statusFrame { border: 2px solid %5; border-radius: 8px; }"
            "QPushButton { min-height: 34px; max-height: 34px; padding: 0 12px; background-color: %2; "
            "border: 1px solid %3; border-radius: 6px; color: %4; }"
            "QPushButton:hover { border-color: %5; }"
            "QPushButton:disabled { color: %8; }"
            "QPushButton#btnAddNip, QPushButton#btnSaveNip { background-color: %5; color: %6; font-weight: bold; "
            "border: none; } QPushButton#btnAddNip:hover, QPushButton#btnSaveNip:hover { background-color: %9; }"
            "QPushButton#btnFetchJst { background-color: #dc2626; color: white; font-weight: bold; border: none; }"
            "QPushButton#btnFetchJst:hover { background-color: #b91c1c; }"
            "QPushButton#btnFetchJst:pressed { background-color: #991b1b; }"
            "QPushButton#btnFetchJst:disabled { background-color: #cccccc; color: #888888; }"
            "QFrame#nipFormFrame QLineEdit { padding: 2px 8px; min-height: 0; }"
            "QLineEdit:read-only { background-color: %10; }")
            .arg(pal.bg_main, pal.bg_card, pal.border_medium, pal.text_primary, pal.primary, pal.text_inverse,
                 pal.border_accent, pal.text_tertiary, pal.primary_hover)
            .arg(pal.bg_header));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);
    auto* heading = new QLabel(QStringLiteral("Zarządzanie NIPami"), this);
    heading->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold; color: %1;").arg(pal.text_primary));
    layout->addWidget(heading);

    auto* list_frame = new QFrame(this);
    list_frame->setObjectName(QStringLiteral("nipListFrame"));
    auto* list_layout = new QVBoxLayout(list_frame);
    list_layout->setContentsMargins(4, 4, 4, 4);
    _list = new QListWidget(list_frame);
    _list->setMinimumHeight(250);
    list_layout->addWidget(_list);
    layout->addWidget(list_frame, 1);
    // Selecting or clearing a row enables or disables Edit, Remove and Set active together.
    connect(_list, &QListWidget::currentRowChanged, this, &NIPManagerDialog::_update_row_buttons);

    _form = new QFrame(this);
    _form->setObjectName(QStringLiteral("nipFormFrame"));
    auto* form_layout = new QVBoxLayout(_form);
    _form_title = new QLabel(_form);
    _form_title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 13px;"));
    form_layout->addWidget(_form_title);
    auto field_row = [&](const QString& caption, QLineEdit* edit) {
        auto* row = new QHBoxLayout;
        auto* label = new QLabel(caption, _form);
        label->setFixedWidth(42);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(label);
        edit->setFixedHeight(32);
        row->addWidget(edit, 1);
        form_layout->addLayout(row);
    };
    _nip_edit = new QLineEdit(_form);
    _nip_edit->setPlaceholderText(QStringLiteral("10 cyfr"));
    _nip_edit->setMaxLength(10);
    // While typing, the validator accepts at most ten digits, so an incomplete number can still
    // reach _save_add_nip, where _NIP_RE rejects it.
    _nip_edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,10}")), _nip_edit));
    field_row(QStringLiteral("NIP:"), _nip_edit);
    _label_edit = new QLineEdit(_form);
    _label_edit->setPlaceholderText(QStringLiteral("np. Urząd Gminy (maks. 20 zn.)"));
    _label_edit->setMaxLength(_MAX_LABEL_LEN);
    field_row(QStringLiteral("Opis:"), _label_edit);
    auto* form_buttons = new QHBoxLayout;
    form_buttons->addStretch();
    auto* save = new QPushButton(QStringLiteral("Zapisz"), _form);
    save->setObjectName(QStringLiteral("btnSaveNip"));
    connect(save, &QPushButton::clicked, this, &NIPManagerDialog::_on_save);
    auto* cancel = new QPushButton(QStringLiteral("Anuluj"), _form);
    connect(cancel, &QPushButton::clicked, this, &NIPManagerDialog::_hide_form);
    form_buttons->addWidget(save);
    form_buttons->addWidget(cancel);
    form_layout->addLayout(form_buttons);
    _form->hide();
    layout->addWidget(_form);

    _status_frame = new QFrame(this);
    _status_frame->setObjectName(QStringLiteral("statusFrame"));
    _status_frame->setFixedHeight(36);
    auto* status_layout = new QHBoxLayout(_status_frame);
    status_layout->setContentsMargins(10, 0, 10, 0);
    _status_dot = new QLabel(QStringLiteral("●"), _status_frame);
    _status_dot->setStyleSheet(QStringLiteral("font-size: 16px; color: %1;").arg(pal.primary));
    _status_text = new QLabel(_status_frame);
    _status_text->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: bold;"));
    status_layout->addWidget(_status_dot);
    status_layout->addWidget(_status_text, 1);
    _status_frame->hide();
    layout->addWidget(_status_frame);
    _pulse_timer = new QTimer(this);
    _pulse_timer->setInterval(500);

    auto* buttons = new QHBoxLayout;
    auto button = [&](const QString& text, const char* name = nullptr) {
        auto* b = new QPushButton(text, this);
        // With auto-default off, pressing Enter does not fire one of these buttons just because it
        // last had focus.
        b->setAutoDefault(false);
        if (name)
            b->setObjectName(QLatin1String(name));
        buttons->addWidget(b);
        return b;
    };
    _add_button = button(QStringLiteral("Dodaj NIP"), "btnAddNip");
    _fetch_button = button(QStringLiteral("Pobierz JST"), "btnFetchJst");
    _edit_button = button(QStringLiteral("Edytuj opis"));
    _remove_button = button(QStringLiteral("Usuń"));
    _activate_button = button(QStringLiteral("Ustaw aktywny"));
    buttons->addStretch();
    auto* close = new QPushButton(QStringLiteral("Zamknij"), this);
    close->setAutoDefault(false);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(_add_button, &QPushButton::clicked, this, &NIPManagerDialog::_show_add_form);
    connect(_fetch_button, &QPushButton::clicked, this, &NIPManagerDialog::_on_fetch_subordinates);
    connect(_edit_button, &QPushButton::clicked, this, &NIPManagerDialog::_on_edit_label);
    connect(_remove_button, &QPushButton::clicked, this, &NIPManagerDialog::_on_remove);
    connect(_activate_button, &QPushButton::clicked, this, &NIPManagerDialog::_on_set_active);
    // Close goes through accept and therefore through the done override below.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

void NIPManagerDialog::_warn_invalid_stored_nips()
{
    // A stored NIP with a wrong check digit stays, with its bookmarks: the list marks it and only the
    // user removes it.
    for (const QString& nip : _config.get_nip_list())
        if (!_validate_nip_checksum(nip))
            qCWarning(lcNipManager).noquote() << "[NIP] Stored NIP with invalid checksum kept:" << mask_nip(nip);
}

KSeFSession* NIPManagerDialog::_live_session() const
{
    // A getter, when one is given, is asked on every call, so a session created or replaced after
    // opening is seen; otherwise the pointer passed at opening is used, which may be null.
    return _session_getter ? _session_getter() : _session_at_opening;
}

void NIPManagerDialog::_refresh_list()
{
    _list->clear();
    const QString active = _config.get_active_nip();
    for (const QString& nip : _config.get_nip_list()) {
        QString text = format_nip(nip, _config.get_nip_label(nip));
        if (nip == active)
            text += QStringLiteral("  (aktywny)");
        // A stored NIP with a wrong check digit is still listed, only marked, in line with
        // _warn_invalid_stored_nips.
        const bool bad = !_validate_nip_checksum(nip);
        if (bad)
            text += BAD_CHECKSUM_MARK;
        auto* item = new QListWidgetItem(text, _list);
        // The raw NIP is kept in Qt::UserRole because the visible text carries the label and
        // markers. For example, an active 1234567890 labelled Gmina shows as "1234567890 - Gmina
        // (aktywny)", and current_nip reads the NIP back from this role.
        item->setData(Qt::UserRole, nip);
        if (nip == active) {
            QFont f = item->font();
            f.setBold(true);
            item->setFont(f);
        }
        if (bad)
            item->setToolTip(QStringLiteral("NIP %1 ma błędną cyfrę kontrolną.").arg(nip));
    }
    // No row is selected after a rebuild, so the row buttons are disabled until the user picks
    // one; the explicit call sets the buttons even if no selection signal fires.
    _list->setCurrentRow(-1);
    _update_row_buttons();
}

void NIPManagerDialog::_update_row_buttons()
{
    const bool row = _list->currentItem() != nullptr;
    for (QPushButton* b : {_remove_button, _activate_button, _edit_button})
        b->setEnabled(row);
}

QString NIPManagerDialog::current_nip() const
{
    const QListWidgetItem* item = _list->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

bool NIPManagerDialog::form_visible() const
{
    // isVisibleTo tells whether the form would be shown relative to the dialog, so the answer is
    // right even while the dialog itself is hidden.
    return _form->isVisibleTo(this);
}

void NIPManagerDialog::_update_fetch_button_visibility()
{
    const KSeFSession* session = _live_session();
    // The button is enabled only when a session object exists and reports being authenticated;
    // otherwise the tooltip gains a line saying a KSeF connection is needed.
    const bool online = session && session->is_authenticated();
    _fetch_button->setEnabled(online);
    _fetch_button->setToolTip(online ? FETCH_TOOLTIP
                                     : FETCH_TOOLTIP + QStringLiteral("\n⚠️ Wymaga aktywnego połączenia z KSeF"));
}

void NIPManagerDialog::_on_fetch_subordinates()
{
    // While a fetch thread is recorded, a further click does nothing.
    if (_fetch_thread)
        return;
    qCInfo(lcNipManager) << "[NIP] Subordinate-unit import is not available in this build";
}

void NIPManagerDialog::_show_spinner()
{
    // The list's centre is mapped into dialog coordinates, because the spinner is a direct child
    // of the dialog rather than of the list.
    const QPoint centre = _list->mapTo(this, _list->rect().center());
    _spinner->move(centre - QPoint(_spinner->width() / 2, _spinner->height() / 2));
    _spinner->start();
}

void NIPManagerDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Only a visible spinner is re-centred, which keeps it over the list while the dialog is
    // resized.
    if (_spinner && _spinner->isVisible())
        _show_spinner();
}

static void show_form(NIPManagerDialog* dialog, QFrame* form)
{
    form->show();
    // Dropping the minimum first lets sizeHint reflect the newly shown form. The dialog then grows
    // to the larger of its current height and that hint and is pinned there, so the form is never
    // squeezed.
    dialog->setMinimumHeight(0);
    const int height = std::max(dialog->height(), dialog->sizeHint().height());
    dialog->setMinimumHeight(height);
    dialog->resize(dialog->width(), height);
}

void NIPManagerDialog::_show_add_form()
{
    _mode = FormMode::Add;
    // _editing_nip only has meaning in Label mode, so it is cleared here.
    _editing_nip.clear();
    _form_title->setText(QStringLiteral("Dodaj NIP"));
    _nip_edit->clear();
    _label_edit->clear();
    _nip_edit->setReadOnly(false);
    show_form(this, _form);
    _nip_edit->setFocus();
}

void NIPManagerDialog::_on_edit_label()
{
    const QString nip = current_nip();
    // This guards direct calls; with no row selected the button is disabled anyway.
    if (nip.isEmpty()) {
        _ui.inform(this, QStringLiteral("Edycja"), QStringLiteral("Zaznacz NIP do edycji opisu."));
        return;
    }
    _mode = FormMode::Label;
    _editing_nip = nip;
    _form_title->setText(QStringLiteral("Edytuj opis NIPu"));
    _nip_edit->setText(nip);
    // In Label mode the NIP is shown but cannot be edited; _hide_form makes the field editable
    // again.
    _nip_edit->setReadOnly(true);
    _label_edit->setText(_config.get_nip_label(nip));
    show_form(this, _form);
    _label_edit->setFocus();
    _label_edit->selectAll();
}

void NIPManagerDialog::_hide_form()
{
    _form->hide();
    _nip_edit->clear();
    _label_edit->clear();
    _nip_edit->setReadOnly(false);
    // This restores the 400 px minimum from the constructor, then shrinks the dialog to its size
    // hint now that the form is gone.
    setMinimumHeight(400);
    resize(width(), sizeHint().height());
}

void NIPManagerDialog::_on_save()
{
    if (_mode == FormMode::Add)
        _save_add_nip();
    else
        _save_label_edit();
}

void NIPManagerDialog::_save_add_nip()
{
    QString nip = _nip_edit->text().trimmed();
    // Dashes and spaces are removed, so " 123-456-78-90 " becomes "1234567890". The checks then
    // run in this order: empty, exactly ten digits, check digit, and finally duplicate.
    nip.remove(QLatin1Char('-'));
    nip.remove(QLatin1Char(' '));
    // The label is trimmed and cut to _MAX_LABEL_LEN (20) characters, the same cap the line edit
    // enforces.
    const QString label = _label_edit->text().trimmed().left(_MAX_LABEL_LEN);
    static const QRegularExpression ten_digits(QString::fromLatin1(_NIP_RE));
    if (nip.isEmpty()) {
        _ui.warn(this, QStringLiteral("Błąd"), QStringLiteral("Podaj NIP."));
        _nip_edit->setFocus();
        return;
    }
    if (!ten_digits.match(nip).hasMatch()) {
        _ui.warn(this, QStringLiteral("Nieprawidłowy NIP"),
                 QStringLiteral("NIP musi składać się z dokładnie 10 cyfr."));
        _nip_edit->setFocus();
        return;
    }
    if (!_validate_nip_checksum(nip)) {
        _ui.warn(
            this, QStringLiteral("Nieprawidłowy NIP"),
            QStringLiteral("NIP %1 ma błędną cyfrę kontrolną.\n\nSprawdź poprawność wpisanego numeru NIP.").arg(nip));
        _nip_edit->setFocus();
        return;
    }
    // A false result from add_nip is reported as the NIP already being listed, and the form stays
    // open with what the user typed.
    if (!_config.add_nip(nip)) {
        _ui.inform(this, QStringLiteral("NIP już istnieje"), QStringLiteral("NIP %1 jest już na liście.").arg(nip));
        return;
    }
    // For a new NIP, an empty label is simply not stored.
    if (!label.isEmpty())
        _config.set_nip_label(nip, label);
    qCInfo(lcNipManager).noquote() << QStringLiteral("Added NIP: %1 (label: %2)")
                                          .arg(mask_nip(nip), label.isEmpty() ? QStringLiteral("-") : label);
    _hide_form();
    _refresh_list();
    // nip_changed is emitted only when the new NIP is the sole entry; adding to a non-empty list
    // does not signal here.
    if (_config.get_nip_list().size() == 1)
        Q_EMIT nip_changed(nip);
}

void NIPManagerDialog::_save_label_edit()
{
    // Without a NIP captured when the form opened, there is nothing to relabel.
    if (_editing_nip.isEmpty())
        return;
    const QString label = _label_edit->text().trimmed().left(_MAX_LABEL_LEN);
    // Unlike _save_add_nip, this writes the label even when it is empty.
    _config.set_nip_label(_editing_nip, label);
    qCInfo(lcNipManager).noquote()
        << QStringLiteral("Updated label for NIP %1: '%2'").arg(mask_nip(_editing_nip), label);
    _hide_form();
    _refresh_list();
}

void NIPManagerDialog::_on_remove()
{
    const QString nip = current_nip();
    if (nip.isEmpty())
        return;
    const QString label = _config.get_nip_label(nip);
    // The label and the active state are read before remove_nip changes the config; they feed the
    // question text and the decision to signal.
    const bool was_active = _config.get_active_nip() == nip;
    Question q;
    q.title = QStringLiteral("Usuń NIP");
    q.text = QStringLiteral("Czy na pewno chcesz usunąć NIP %1?\n\nZostaną usunięte również daty synchronizacji dla "
                            "tego NIPu.")
                 .arg(format_nip(nip, label));
    q.default_yes = false;
    if (!_ui.ask(this, q))
        return;
    _config.remove_nip(nip);
    qCInfo(lcNipManager).noquote() << QStringLiteral("Removed NIP: %1").arg(mask_nip(nip));
    if (form_visible())
        _hide_form();
    _refresh_list();
    // Only removing the active NIP is announced. The value sent is whatever the config now reports
    // as active, which may be empty.
    if (was_active)
        Q_EMIT nip_changed(_config.get_active_nip());
}

void NIPManagerDialog::_on_set_active()
{
    const QString nip = current_nip();
    // Choosing the NIP that is already active does nothing and emits nothing.
    if (nip.isEmpty() || nip == _config.get_active_nip())
        return;
    _config.set_active_nip(nip);
    qCInfo(lcNipManager).noquote() << QStringLiteral("Set active NIP: %1").arg(mask_nip(nip));
    _refresh_list();
    Q_EMIT nip_changed(nip);
}

void NIPManagerDialog::done(int result)
{
    // Polling stops first, so the timer no longer touches the buttons of a closing dialog.
    _session_timer->stop();
    // A running import lives on (it is in _active_threads) but no longer reaches this dialog.
    if (_fetch_thread && _fetch_thread->isRunning())
        _fetch_thread->blockSignals(true);
    // Forgetting the thread lets _on_fetch_subordinates pass its guard again if this dialog is
    // reopened.
    _fetch_thread = nullptr;
    QDialog::done(result);
}

} // namespace mirelund
