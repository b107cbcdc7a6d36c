/*
 * Connects this window to KSeF and keeps invoices downloading from it, and walks the user through
 * getting a certificate. An auth thread yields a session, which `_on_ksef_auth_finished` installs
 * before it schedules a first download and starts the polling timer. Each download runs on a
 * `KSeFDownloadThread` that writes to the store; on finish the window saves the run's result and
 * sync dates, reloads the invoices and sets the next poll. Auth or download threads that are
 * superseded are kept in the stale lists, so their late results are only cleaned up, while
 * `_connection_generation` voids a delayed first download once a disconnect or another connect has
 * happened. The certificate flow runs from the choice dialog through the request thread, the
 * signed file and the enrolment thread to saved settings and a reconnect.
 */
#include "gui/main_window/ksef_part.h"

#include "gui/ksef/cert_choice_dialog.h"
#include "gui/ksef/cert_gen_wizard_dialog.h"
#include "gui/ksef/certificate_wizard_dialog.h"
#include "gui/ksef/connection_info_dialog.h"
#include "gui/ksef/enrollment_progress_dialog.h"
#include "gui/ksef/nip_manager_dialog.h"
#include "gui/ksef/signed_request_dialog.h"
#include "gui/main_window/shutdown_steps.h"
#include "gui/status_indicators.h"
#include "gui/user_interaction.h"
#include "ksef/auth.h"
#include "ksef/cert_enrollment.h"
#include "ksef/cert_password.h"
#include "ksef/cert_request_thread.h"
#include "ksef/ksef_settings.h"
#include "ksef/signed_auth_xml.h"
#include "ksef/sync_bookmarks.h"
#include "utils/config_manager.h"
#include "utils/logger.h"
#include "utils/storage_paths.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace mirelund {

namespace {

// The first download of a tax ID that was never synchronised starts here.
QDateTime first_sync_start()
{
    // Used by `_on_ksef_auth_finished` as the `since` of the first download only when
    // `newest_sync_time` finds no earlier run.
    return QDateTime(QDate(2026, 2, 1), QTime(0, 0), Qt::UTC);
}

// The polling interval in minutes: the setting, or 60 when it is unset, clamped to 5..1440. For
// example, a stored 2 gives 5 and a stored 3000 gives 1440. Callers multiply the result by 60000
// for `QTimer`.
int polling_minutes(const ConfigManager& config)
{
    return std::clamp(config.get_int(setting_key::ksef_polling_minutes, 60), 5, 1440);
}

// Text for the `[SYNC]` log lines only.
QString yes_no(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

// Runs on the loader's own thread, because reading the password derives its key. The result, or
// nullopt when nothing is saved, goes out through `loaded`, which `_ksef_auto_start` receives in a
// lambda whose context object lives on the GUI thread.
void PasswordLoader::run()
{
    Q_EMIT loaded(load_cert_password(_config));
}

// Builds the text of the "sync missing" dialog from a day count. A negative count becomes 0, and
// there is always at least one query. For example, 200 days gives (200+88)/89 = 3 queries and
// 3*42/60 = 2, shown as "~2 min". For 0 days there is 1 query and 42/60 = 0, which is shown as "<1
// min".
SyncMissingEstimate sync_missing_estimate(int days)
{
    SyncMissingEstimate e;
    e.days = std::max(0, days);
    e.chunks = std::max(1, (e.days + 88) / 89);
    const int est_min = e.chunks * 42 / 60;
    const QString est_txt = est_min == 0 ? QStringLiteral("<1 min") : QStringLiteral("~%1 min").arg(est_min);
    e.text = QStringLiteral("Zakres: %1 dni → %2 zapytań do API KSeF\nSzacowany czas (DEMO): %3\n"
                            "Faktury już w bazie zostaną pominięte.")
                 .arg(e.days)
                 .arg(e.chunks)
                 .arg(est_txt);
    return e;
}

// Only stores the context and hooks. Nothing connects until `_ksef_auto_start` or `reconnect` is
// called.
KsefPart::KsefPart(WindowContext context, Needs needs, QObject* parent)
    : QObject(parent), _ctx(context), _needs(std::move(needs))
{
}

// Every thread is first asked to stop and only then waited on, so the threads wind down side by
// side rather than one after another.
KsefPart::~KsefPart()
{
    // The threads are children of this object: none may still run when it goes.
    if (_ksef_polling_timer)
        _ksef_polling_timer->stop();
    // The tracked handles may be null once their threads were released; both loops below skip null
    // entries.
    QList<QThread*> threads;
    for (const auto& t : _stale_auth_threads)
        threads << t.data();
    for (const auto& t : _stale_download_threads)
        threads << t.data();
    threads << _ksef_auth_thread.data() << _ksef_download_thread.data() << _password_loader.data()
            << _cert_request_thread.data();
    // Enrolment threads are not held in a member; they are found as direct children, since
    // `_handle_signed_auth_xml` parents them to this object.
    for (CertEnrollmentThread* t : findChildren<CertEnrollmentThread*>(Qt::FindDirectChildrenOnly))
        threads << t;
    for (QThread* t : threads) {
        if (auto* d = qobject_cast<KSeFDownloadThread*>(t))
            d->request_cancel();
        if (auto* e = qobject_cast<CertEnrollmentThread*>(t))
            e->cancel();
        if (t)
            t->requestInterruption();
    }
    for (QThread* t : threads)
        if (t)
            t->wait();
}

// When no palette hook is given, falls back to the palette `theme_palette` returns for an empty
// name.
ThemePalette KsefPart::_palette() const
{
    return _needs.palette ? _needs.palette() : theme_palette(QString());
}

// The demo flag overrides the environment setting. The connect, the certificate request and the
// enrolment all take their environment from here.
QString KsefPart::_environment() const
{
    return _ksef_demo ? QStringLiteral("demo") : ksef_environment_setting(_ctx.settings());
}

// The clock and sleeper come from the session-timing hooks, so the client's waits follow the same
// timing as the auth thread.
KSeFClientOptions KsefPart::_client_options(const QString& environment) const
{
    KSeFClientOptions options = ksef_client_options(_ctx.settings(), environment);
    options.clock = _needs.hooks.session_timing.clock;
    options.sleeper = _needs.hooks.session_timing.sleeper;
    return options;
}

// Does nothing when the window has no status pill.
void KsefPart::_set_pill(KSeFSessionStatus status, const QString& detail)
{
    if (_needs.status_pill)
        _needs.status_pill->set_status(status_value(status), detail);
}

// ----- connect -----------------------------------------------------------------------------------

void KsefPart::_ksef_auto_start()
{
    // A connect needs a certificate path, a key path and a tax ID, where the active tax ID wins
    // over the `ksef_nip` setting. If any of them is missing, the user is offered the certificate
    // choice instead of a connect.
    ConfigManager& config = _ctx.settings();
    const QString cert_path = config.get_string(setting_key::ksef_cert_path);
    const QString key_path = config.get_string(setting_key::ksef_key_path);
    QString nip = config.get_active_nip();
    if (nip.isEmpty())
        nip = config.get_string(setting_key::ksef_nip);
    if (cert_path.isEmpty() || key_path.isEmpty() || nip.isEmpty()) {
        qCInfo(lcWindowServices) << "KSeF: no certificate configured — opening choice dialog";
        _show_cert_choice_dialog();
        return;
    }
    // Auto-connect is on when the setting is absent.
    if (!config.get_bool(setting_key::ksef_auto_connect, true)) {
        qCInfo(lcWindowServices) << "KSeF: auto-connect disabled";
        return;
    }
    // Reading the stored password derives its key (long on purpose): off the GUI thread.
    if (_password_loader && _password_loader->isRunning())
        return; // an auto-start is already on its way
    // The loader is parented to this object, so the destructor waits for it; it deletes itself
    // once finished.
    auto* loader = new PasswordLoader(config, this);
    _password_loader = loader;
    connect(loader, &PasswordLoader::loaded, this,
            [this, cert_path, key_path, nip](const std::optional<QString>& password) {
                if (!password) {
                    qCInfo(lcWindowServices) << "KSeF: no saved password — manual connect needed";
                    return;
                }
                _ksef_connect(cert_path, key_path, *password, nip);
            });
    connect(loader, &QThread::finished, loader, &QObject::deleteLater);
    loader->start();
}

// Only a running thread is parked. An ended thread stays in `_ksef_auth_thread` for the caller to
// release.
void KsefPart::_park_auth_thread()
{
    if (!_ksef_auth_thread || !_ksef_auth_thread->isRunning())
        return;
    // It runs to its end (a request may be under way); its result reaches nobody.
    _stale_auth_threads << _ksef_auth_thread;
    _ksef_auth_thread = nullptr;
    qCInfo(lcWindowServices) << "[SYNC] Parking stale auth thread (still running on HTTPS)";
}

void KsefPart::_ksef_connect(const QString& cert_path, const QString& key_path, const QString& password,
                             const QString& nip)
{
    // A running previous attempt is parked first; whatever still remains in `_ksef_auth_thread`
    // after that has ended and is released.
    _park_auth_thread();
    if (_ksef_auth_thread) // ended: released
        _ksef_auth_thread->deleteLater();
    _set_pill(KSeFSessionStatus::CONNECTING);

    const QString environment = _environment();
    // Parented to this object, so the destructor can interrupt it and wait for it.
    auto* thread = new KSeFAuthThread(cert_path, key_path, password, nip, environment, _client_options(environment),
                                      _needs.hooks.session_timing, this);
    // A queued result may arrive after the thread was released with `deleteLater`; the QPointer is
    // null by then and the handlers are skipped.
    const QPointer<KSeFAuthThread> worker(thread);
    connect(thread, &KSeFAuthThread::status_changed, this,
            [this, worker](const QString& status, const QString& detail) {
                if (worker)
                    _on_ksef_auth_status(worker, status, detail);
            });
    connect(thread, &KSeFAuthThread::finished_signal, this,
            [this, worker](bool success, const QString& error, const KSeFSessionPtr& session) {
                if (worker) {
                    _on_ksef_auth_finished(worker, success, error, session);
                } else if (session) {
                    session->disconnect();
                }
            });
    _ksef_auth_thread = thread;
    thread->start();
}

void KsefPart::_cleanup_stale_auth(KSeFAuthThread* thread)
{
    // Only parked threads are cleaned here; a thread that is not in the list returns at once.
    const qsizetype removed = _stale_auth_threads.removeIf([thread](const auto& t) { return t == thread; });
    if (removed == 0)
        return;
    // The result signal comes from run(), before the thread has quite ended.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished())
        thread->deleteLater();
    qCInfo(lcWindowServices) << "[SYNC] Stale auth thread finished and cleaned up";
}

void KsefPart::_on_ksef_auth_status(KSeFAuthThread* thread, const QString& status, const QString& detail)
{
    // Status text from a parked thread never reaches the pill.
    if (thread != _ksef_auth_thread)
        return;
    // A status string that `status_from_value` does not recognise is ignored.
    if (const std::optional<KSeFSessionStatus> s = status_from_value(status))
        _set_pill(*s, detail);
}

void KsefPart::_on_ksef_auth_finished(KSeFAuthThread* thread, bool success, const QString& error_msg,
                                      const KSeFSessionPtr& session)
{
    // This covers both a parked thread and one released by `_ksef_disconnect`.
    if (thread != _ksef_auth_thread) {
        // Parked, or superseded by a disconnect: a late session never replaces the current state.
        if (session)
            session->disconnect();
        _cleanup_stale_auth(thread);
        return;
    }
    // The error text is kept in the pill; clicking the pill while it shows ERROR opens
    // `_show_ksef_error_dialog` with that text.
    if (!success || !session) {
        _set_pill(KSeFSessionStatus::ERROR, error_msg);
        qCWarning(lcWindowServices).noquote() << "KSeF: auth failed: " + error_msg;
        return;
    }
    _ksef_session = session;
    // The generation goes up on each connect and each disconnect; the delayed first download below
    // compares against it.
    const quint64 generation = ++_connection_generation;
    _set_pill(KSeFSessionStatus::ONLINE);
    _ctx.status_bar->showMessage(QStringLiteral("✅ Połączono z KSeF"), 5000);
    qCInfo(lcWindowServices) << "KSeF: connected successfully";
    // Only a store with no recorded sync time gets an explicit start; otherwise `since` stays
    // empty.
    const std::optional<QDateTime> since =
        newest_sync_time(_ctx.settings()) ? std::nullopt : std::optional<QDateTime>(first_sync_start());
    // The delayed first download. For example, if a tax-ID switch disconnects within this second,
    // the generation no longer matches and no download starts.
    QTimer::singleShot(1000, this, [this, since, generation] {
        // A disconnect (or another connect) in the meantime: this first download belongs to nobody.
        if (generation != _connection_generation || !_ksef_session) {
            _ctx.status_bar->showMessage(QStringLiteral("⚠️ Brak aktywnej sesji KSeF"), 3000);
            return;
        }
        _ksef_download_now(since);
    });
    // Polling starts at once, so the first poll comes one interval after the connect.
    _ksef_start_polling();
}

void KsefPart::_ksef_disconnect()
{
    // The timer is released so no poll can start a download on a session that is going away.
    if (_ksef_polling_timer) {
        _ksef_polling_timer->stop();
        _ksef_polling_timer->deleteLater();
        _ksef_polling_timer = nullptr;
    }
    // A running download is only asked to cancel; it stays current, and its result still goes to
    // `_on_ksef_download_finished`.
    if (_ksef_download_thread && _ksef_download_thread->isRunning())
        _ksef_download_thread->request_cancel();
    // Waits up to 3 s for the connect to finish before parking it.
    if (_ksef_auth_thread && _ksef_auth_thread->isRunning()) {
        _ksef_auth_thread->wait(3000);
        // Still under way: parked, so that its session can never be installed after this disconnect.
        _park_auth_thread();
    }
    if (_ksef_auth_thread) {
        // Ended, but its result may still be on its way: released, so that result finds no worker and
        // its session is closed instead of installed after this disconnect.
        _ksef_auth_thread->deleteLater();
        _ksef_auth_thread = nullptr;
    }
    // Bumping the generation cancels a first download that `_on_ksef_auth_finished` scheduled but
    // that has not fired yet.
    ++_connection_generation;
    if (_ksef_session) {
        _ksef_session->disconnect();
        _ksef_session.reset();
    }
    _set_pill(KSeFSessionStatus::OFFLINE);
    _ctx.status_bar->showMessage(QStringLiteral("KSeF: rozłączono"), 3000);
}

// A running sync is moved to the stale list before the disconnect, so its result is only cleaned
// up. The auto-start then reads the settings fresh after the delay.
void KsefPart::reconnect(int delay_ms)
{
    _cancel_running_sync();
    _ksef_disconnect();
    QTimer::singleShot(delay_ms, this, &KsefPart::_ksef_auto_start);
}

// ----- downloads ---------------------------------------------------------------------------------

void KsefPart::_ksef_download_now(const std::optional<QDateTime>& since)
{
    // A session renewing its token (on the download worker) is still the live one.
    const bool session_auth = _ksef_session && (_ksef_session->is_authenticated() ||
                                                _ksef_session->status() == KSeFSessionStatus::REFRESHING);
    // A run whose result has not reached the window yet still counts as running.
    const bool thread_running =
        _ksef_download_thread && (_ksef_download_thread->isRunning() || _download_result_pending);
    // Read only for the log line.
    const bool polling_active = _ksef_polling_timer && _ksef_polling_timer->isActive();
    qCInfo(lcWindowServices).noquote()
        << QStringLiteral(
               "[SYNC] _ksef_download_now ENTER: since=%1, session_auth=%2, thread_running=%3, polling_active=%4")
               .arg(since ? since->toString(Qt::ISODate) : QStringLiteral("None"), yes_no(session_auth),
                    yes_no(thread_running), yes_no(polling_active));
    // Logs the outcome of each return path.
    const auto exit = [](const QString& outcome) {
        qCInfo(lcWindowServices).noquote() << "[SYNC] _ksef_download_now EXIT: " + outcome;
    };
    // The checks run in order: a live session, no run in progress, and no other station acting as
    // master. Each refusal shows a status-bar message.
    if (!session_auth) {
        _ctx.status_bar->showMessage(QStringLiteral("⚠️ Brak aktywnej sesji KSeF"), 3000);
        exit(QStringLiteral("no session"));
        return;
    }
    if (thread_running) {
        _ctx.status_bar->showMessage(QStringLiteral("⚠️ Pobieranie już trwa — poczekaj na zakończenie"), 5000);
        exit(QStringLiteral("thread already running"));
        return;
    }
    // When the hook names another station, that station runs the sync and this one downloads
    // nothing.
    if (_needs.master_elsewhere) {
        if (const std::optional<QString> master = _needs.master_elsewhere()) {
            _ctx.status_bar->showMessage(
                QStringLiteral("Sync KSeF: realizuje [%1] (ta stacja = odbiorca)").arg(*master), 5000);
            exit(QStringLiteral("SLAVE (master=%1)").arg(*master));
            return;
        }
    }
    // The coordination timers stay paused for the length of the run; either finish handler resumes
    // them.
    _pause_coordination();

    // Reaching this point means the previous thread is neither running nor awaiting its result, so
    // it can be released.
    if (_ksef_download_thread) // ended: released
        _ksef_download_thread->deleteLater();
    auto* thread = new KSeFDownloadThread(_ksef_session, _ctx.db(), _ctx.settings(), since, _needs.hooks.downloader,
                                          this);
    const QPointer<KSeFDownloadThread> worker(thread);
    connect(thread, &KSeFDownloadThread::progress, this,
            [this, worker](int current, int total, const QString& message) {
                if (worker)
                    _on_ksef_download_progress(worker, current, total, message);
            });
    // The current thread's result goes to the normal handler. A thread that `_cancel_running_sync`
    // moved aside goes to the stale handler.
    connect(thread, &KSeFDownloadThread::finished_signal, this, [this, worker](const DownloadRunResult& result) {
        if (!worker)
            return;
        if (worker == _ksef_download_thread) {
            _download_result_pending = false;
            _on_ksef_download_finished(worker, result);
        } else {
            _on_stale_sync_finished(worker, result);
        }
    });
    // Set before `start`, so that a second call made before the result arrives counts as a run in
    // progress.
    _download_result_pending = true;
    _ksef_download_thread = thread;
    thread->start();
    if (_needs.sync_pill)
        _needs.sync_pill->start_sync();
    exit(QStringLiteral("thread started"));
}

void KsefPart::_on_ksef_download_progress(KSeFDownloadThread* thread, int current, int total, const QString& message)
{
    // Progress from a stale thread does not move the pill.
    if (thread == _ksef_download_thread && _needs.sync_pill)
        _needs.sync_pill->update_progress(current, total, message);
}

// The steps run in order: the label reads the sync dates just saved, and the reload shows the
// invoices the run stored. Each step's time is logged.
void KsefPart::_on_ksef_download_finished(KSeFDownloadThread* thread, const DownloadRunResult& result)
{
    (void)thread;
    QElapsedTimer total;
    total.start();
    QElapsedTimer step;
    const auto timed = [&step](const char* name, const std::function<void()>& fn) {
        step.start();
        fn();
        qCInfo(lcWindowServices).noquote() << QStringLiteral("[SYNC] %1 took %2ms").arg(name).arg(step.elapsed());
    };
    ConfigManager& config = _ctx.settings();
    // This error count is the one saved and shown; the stale handler logs `result.errors` instead.
    const int errors = result.shown_errors();
    timed("save last result", [&] {
        config.set(setting_key::ksef_last_sync_result, Json{{"total_found", result.total_found},
                                                            {"downloaded", result.downloaded},
                                                            {"skipped", result.skipped},
                                                            {"errors", errors}});
    });
    timed("_ensure_sync_date_saved", [&] { _ensure_sync_date_saved(result); });
    timed("_update_last_sync_label", [&] { _update_last_sync_label(); });
    timed("_load_invoices", [&] {
        if (_needs.load_invoices)
            _needs.load_invoices();
    });
    timed("show_completed", [&] {
        if (_needs.sync_pill)
            _needs.sync_pill->show_completed(result.downloaded, result.skipped, errors, result.total_found,
                                             result.error_details);
        if (_needs.notify_sync_result)
            _needs.notify_sync_result(result.downloaded, result.total_found, errors, result.error_details);
    });

    // After a rate-limited run, the next poll waits twice the current interval, capped at 60 min.
    // For example, 5 becomes 10, 30 becomes 60 and 60 stays 60. Otherwise the interval goes back
    // to the setting. Either way the countdown restarts from the end of this run.
    if (_ksef_polling_timer) {
        if (result.rate_limited) {
            const int current_interval_min = _ksef_polling_timer->interval() / 60000;
            const int backoff_min = std::min(2 * current_interval_min, 60);
            qCWarning(lcWindowServices).noquote()
                << QStringLiteral("KSeF rate limited — next poll in %1 min (was %2 min)")
                       .arg(backoff_min)
                       .arg(current_interval_min);
            _ksef_polling_timer->start(backoff_min * 60000);
        } else {
            _ksef_polling_timer->start(polling_minutes(config) * 60000);
        }
    }
    // After a normal run both timers are started unconditionally.
    _resume_coordination(false);
    qCInfo(lcWindowServices).noquote()
        << QStringLiteral("[SYNC] _on_ksef_download_finished EXIT (%1ms total)").arg(total.elapsed());
}

// Only a clean run records a date. It stores the run's own date, or the current UTC time when the
// run reported none, under each subject type of the run's tax ID. Without a tax ID it falls back
// to the global `ksef_last_sync` key.
void KsefPart::_ensure_sync_date_saved(const DownloadRunResult& result)
{
    if (!result.clean())
        return;
    ConfigManager& config = _ctx.settings();
    const QString value =
        result.last_sync_date ? *result.last_sync_date : ksef_time_text(QDateTime::currentDateTimeUtc());
    // The run's own tax ID: the active one may have changed while it ran.
    const QString nip = result.nip;
    if (nip.isEmpty()) {
        config.set(setting_key::ksef_last_sync, value);
        return;
    }
    for (const QString& subject_type : get_subject_types(config))
        config.set_nip_sync_date(nip, subject_type, value);
}

// Cancels on the user's request; the thread stays current, so its result still updates the sync
// state.
void KsefPart::_on_sync_cancel_requested()
{
    if (_ksef_download_thread && _ksef_download_thread->isRunning())
        _ksef_download_thread->request_cancel();
}

// Used before a disconnect or a tax-ID switch. The running thread is asked to cancel and becomes
// stale, so its result is logged and cleaned up but saves nothing. Clearing
// `_download_result_pending` lets a new download start at once.
void KsefPart::_cancel_running_sync()
{
    if (!_ksef_download_thread || !_ksef_download_thread->isRunning())
        return;
    // The heartbeat state is only logged.
    QString heartbeat_active = QStringLiteral("N/A");
    if (_needs.coordination_timers)
        if (QTimer* heartbeat = _needs.coordination_timers().heartbeat)
            heartbeat_active = yes_no(heartbeat->isActive());
    qCInfo(lcWindowServices).noquote()
        << QStringLiteral("[SYNC] Cancelling download thread for NIP switch (heartbeat_active=%1)").arg(heartbeat_active);
    _ksef_download_thread->request_cancel();
    // Its progress and result now go to the stale handler (the finish lambda checks identity).
    _stale_download_threads << _ksef_download_thread;
    _ksef_download_thread = nullptr;
    _download_result_pending = false;
    if (_needs.sync_pill)
        _needs.sync_pill->reset();
}

// Ends a cancelled run: the thread leaves the stale list and is deleted once finished, and the
// coordination timers come back.
void KsefPart::_on_stale_sync_finished(KSeFDownloadThread* thread, const DownloadRunResult& result)
{
    qCInfo(lcWindowServices).noquote() << QStringLiteral("[SYNC] Stale download thread finished: downloaded=%1, errors=%2")
                                              .arg(result.downloaded)
                                              .arg(result.errors);
    _stale_download_threads.removeIf([thread](const auto& t) { return t == thread; });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished())
        thread->deleteLater();
    // Only timers that are not active are restarted; calling `start` on an active `QTimer` would
    // restart its countdown.
    _resume_coordination(true);
}

// Both timers are optional; a missing hook or timer is skipped.
void KsefPart::_pause_coordination()
{
    if (!_needs.coordination_timers)
        return;
    const CoordinationTimers timers = _needs.coordination_timers();
    if (timers.refresh) {
        timers.refresh->stop();
        qCInfo(lcWindowServices) << "[SYNC] NetDB refresh timer paused for sync";
    }
    if (timers.heartbeat) {
        timers.heartbeat->stop();
        qCInfo(lcWindowServices) << "[SYNC] NetDB heartbeat timer paused for sync";
    }
}

void KsefPart::_resume_coordination(bool after_stale)
{
    if (!_needs.coordination_timers)
        return;
    const CoordinationTimers timers = _needs.coordination_timers();
    if (after_stale) {
        if (timers.heartbeat && !timers.heartbeat->isActive()) {
            timers.heartbeat->start();
            qCInfo(lcWindowServices) << "[SYNC] NetDB heartbeat timer resumed after stale sync finished";
        }
        if (timers.refresh && !timers.refresh->isActive())
            timers.refresh->start();
        return;
    }
    if (timers.refresh) {
        timers.refresh->start();
        qCInfo(lcWindowServices) << "[SYNC] NetDB refresh timer resumed after sync";
    }
    if (timers.heartbeat) {
        timers.heartbeat->start();
        qCInfo(lcWindowServices) << "[SYNC] NetDB heartbeat timer resumed after sync";
    }
}

// The label is hidden while no sync time is recorded.
void KsefPart::_update_last_sync_label()
{
    QLabel* label = _needs.last_sync_label;
    if (!label)
        return;
    const std::optional<QDateTime> latest = newest_sync_time(_ctx.settings());
    if (!latest) {
        label->hide();
        return;
    }
    label->setText(QStringLiteral("Ostatnia synchronizacja: ") + sync_time_display(*latest));
    label->show();
}

// A new timer replaces the old one; the timeout calls `_ksef_download_now` with its default
// `since`.
void KsefPart::_ksef_start_polling()
{
    if (_ksef_polling_timer) {
        _ksef_polling_timer->stop();
        _ksef_polling_timer->deleteLater();
    }
    const int minutes = polling_minutes(_ctx.settings());
    _ksef_polling_timer = new QTimer(this);
    connect(_ksef_polling_timer, &QTimer::timeout, this, [this] { _ksef_download_now(); });
    _ksef_polling_timer->start(minutes * 60000);
    qCInfo(lcWindowServices).noquote() << QStringLiteral("KSeF: polling every %1 min").arg(minutes);
}

// A stopped or missing timer stays as it is, so this only applies a changed interval while polling
// is running.
void KsefPart::restart_polling_if_active()
{
    if (_ksef_polling_timer && _ksef_polling_timer->isActive())
        _ksef_start_polling();
}

bool KsefPart::polling_active() const
{
    return _ksef_polling_timer && _ksef_polling_timer->isActive();
}

// Only stops the timer; the object stays, and `polling_active` reports false afterwards.
void KsefPart::stop_polling()
{
    if (_ksef_polling_timer)
        _ksef_polling_timer->stop();
}

// The current download thread and every stale one; a null current thread is still listed under its
// name.
QList<NamedThread> KsefPart::store_workers() const
{
    QList<NamedThread> workers{{QStringLiteral("_ksef_download_thread"), _ksef_download_thread.data()}};
    for (const auto& t : _stale_download_threads)
        workers.append({QStringLiteral("_stale_download_thread"), t.data()});
    return workers;
}

// Stops polling and asks every running download to cancel. When no auth, request, download or
// stale thread is running, it returns without calling `stop_threads`.
void KsefPart::shutdown()
{
    stop_polling();
    for (const auto& t : _stale_download_threads)
        if (t && t->isRunning())
            t->request_cancel();
    if (_ksef_download_thread && _ksef_download_thread->isRunning())
        _ksef_download_thread->request_cancel();
    QList<NamedThread> workers{{QStringLiteral("_ksef_auth_thread"), _ksef_auth_thread.data()},
                               {QStringLiteral("_cert_request_thread"), _cert_request_thread.data()}};
    workers.append(store_workers());
    for (const auto& t : _stale_auth_threads)
        workers.append({QStringLiteral("_stale_auth_thread"), t.data()});
    if (std::none_of(workers.begin(), workers.end(), [](const NamedThread& n) { return n.thread && n.thread->isRunning(); }))
        return;
    stop_threads(workers, 100, [](const QString& line) { qCInfo(lcWindowServices).noquote() << "[SHUTDOWN] " + line; });
}

// Asks for a start date. The date is bounded by a fixed earliest day and today, and the estimate
// updates as the date changes. For example, a date 30 days back gives 1 query and 42/60 = 0, shown
// as "<1 min".
void KsefPart::_ksef_sync_missing()
{
    QDialog dialog(_ctx.window);
    dialog.setObjectName(QStringLiteral("syncMissingDialog"));
    dialog.setWindowTitle(QStringLiteral("Synchronizuj brakujące"));
    dialog.setMinimumWidth(350);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Pobierz faktury z KSeF od daty:"), &dialog));
    auto* date = new QDateEdit(&dialog);
    date->setCalendarPopup(true);
    date->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    const QDate today = QDate::currentDate();
    date->setMinimumDate(QDate(2022, 1, 1));
    date->setMaximumDate(today);
    // The default date is the earlier of a fixed day and today.
    date->setDate(std::min(QDate(2026, 2, 1), today));
    layout->addWidget(date);
    auto* info = new QLabel(&dialog);
    info->setObjectName(QStringLiteral("syncMissingInfo"));
    info->setWordWrap(true);
    info->setStyleSheet(QStringLiteral("color: #666; font-size: 11px; margin-top: 4px;"));
    const auto update_info = [info, today](QDate chosen) {
        info->setText(sync_missing_estimate(static_cast<int>(chosen.daysTo(today))).text);
    };
    update_info(date->date());
    connect(date, &QDateEdit::dateChanged, info, update_info);
    layout->addWidget(info);
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(QStringLiteral("Anuluj"), QDialogButtonBox::RejectRole);
    QPushButton* ok = buttons->addButton(QStringLiteral("Synchronizuj"), QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Starts from midnight UTC of the chosen day and goes through the same checks as a poll, so
    // without a session the user only sees the status message.
    _ksef_download_now(QDateTime(date->date(), QTime(0, 0), Qt::UTC));
}

// ----- dialogs -----------------------------------------------------------------------------------

void KsefPart::_on_ksef_status_clicked()
{
    // The pill click depends on the state: an authenticated session shows its details, an ERROR
    // pill shows the error, and anything else offers the certificate choice.
    if (_ksef_session && _ksef_session->is_authenticated()) {
        _show_connection_info_dialog();
        return;
    }
    if (_needs.status_pill && _needs.status_pill->status() == status_value(KSeFSessionStatus::ERROR)) {
        _show_ksef_error_dialog();
        return;
    }
    _show_cert_choice_dialog();
}

void KsefPart::_show_ksef_error_dialog()
{
    QString detail = _needs.status_pill ? _needs.status_pill->detail() : QString();
    // When the pill holds no detail text, a generic message is shown instead.
    if (detail.isEmpty())
        detail = QStringLiteral("Nieznany błąd");
    Question q;
    q.title = QStringLiteral("Błąd połączenia KSeF");
    q.text = QStringLiteral("Wystąpił błąd podczas łączenia z KSeF:\n\n") + detail;
    q.yes_text = QStringLiteral("Certyfikat…");
    q.no_text = QStringLiteral("OK");
    q.default_yes = false;
    q.icon = NoticeKind::Warning;
    // "Certyfikat…" is the yes answer and leads on to the certificate choice; OK is the default.
    if (_ctx.user().ask(_ctx.window, q))
        _show_cert_choice_dialog();
}

// Generate leads to the request flow and import to the wizard; any other choice does nothing.
void KsefPart::_show_cert_choice_dialog()
{
    CertChoiceDialog dialog(_palette(), _ctx.window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (dialog.choice == CertChoiceDialog::CHOICE_GENERATE)
        _generate_cert_request();
    else if (dialog.choice == CertChoiceDialog::CHOICE_IMPORT)
        _show_ksef_wizard();
}

// Without a session this returns nullopt, and the info dialog receives that.
std::optional<KSeFConnectionInfo> KsefPart::connection_info() const
{
    if (!_ksef_session)
        return std::nullopt;
    return _ksef_session->get_connection_info();
}

void KsefPart::_show_connection_info_dialog()
{
    KSeFConnectionInfoDialog dialog(connection_info(), _ctx.settings(), _ctx.store->get(), _palette(), _ctx.window);
    dialog.exec();
}

// In demo mode the wizard is set to the demo environment; an accepted wizard leads to a refresh
// and a reconnect.
void KsefPart::_show_cert_gen_wizard()
{
    CertGenWizardDialog wizard(_ctx.settings(), _ctx.window, _ctx.user());
    if (_ksef_demo)
        wizard.set_environment(QStringLiteral("demo"));
    if (wizard.exec() == QDialog::Accepted)
        _after_cert_setup();
}

// Same handling as the generator wizard, but for importing an existing certificate.
void KsefPart::_show_ksef_wizard()
{
    CertificateWizardDialog wizard(_ctx.settings(), _ctx.window, _ctx.user());
    if (_ksef_demo)
        wizard.set_environment(QStringLiteral("demo"));
    if (wizard.exec() == QDialog::Accepted)
        _after_cert_setup();
}

void KsefPart::_after_cert_setup()
{
    // The wizard may have added the tax ID or made another one active.
    _populate_nip_selector();
    // The label is refreshed because the active tax ID may now have different sync dates.
    _update_last_sync_label();
    reconnect();
}

// ----- certificate enrolment --------------------------------------------------------------------

QString KsefPart::_ask_request_nip()
{
    // Modal prompt for a tax ID of at most 10 characters. A valid entry is accepted 400 ms after
    // it is typed if it is still valid by then. An empty result means the user cancelled or the
    // entry was invalid.
    QDialog prompt(_ctx.window);
    prompt.setObjectName(QStringLiteral("certNipPrompt"));
    prompt.setWindowTitle(QStringLiteral("Certyfikat KSeF — NIP podmiotu"));
    prompt.setModal(true);
    prompt.setFixedSize(420, 180);
    auto* layout = new QVBoxLayout(&prompt);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    auto* heading = new QLabel(QStringLiteral("Podaj NIP podmiotu do certyfikatu KSeF:"), &prompt);
    heading->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: bold;"));
    layout->addWidget(heading);
    auto* entry = new QLineEdit(&prompt);
    entry->setPlaceholderText(QStringLiteral("1234567890"));
    entry->setMaxLength(10);
    entry->setStyleSheet(QStringLiteral("QLineEdit { font-size: 18px; font-weight: bold; letter-spacing: 2px; "
                                        "border: 2px solid #cbd5e1; border-radius: 6px; padding: 4px 8px; }"
                                        "QLineEdit:focus { border-color: #3b82f6; }"));
    layout->addWidget(entry);
    auto* status = new QLabel(&prompt);
    status->setObjectName(QStringLiteral("nipStatus"));
    layout->addWidget(status);

    const auto show_valid = [status] {
        status->setText(QStringLiteral("NIP poprawny"));
        status->setStyleSheet(QStringLiteral("font-size: 12px; color: #10b981; font-weight: bold;"));
    };
    // Pre-filled before the change handler is attached: a saved tax ID is shown, not accepted.
    entry->setText(_ctx.settings().get_string(setting_key::ksef_nip));
    // A valid pre-filled value is only marked as valid; it is not accepted until the user edits it
    // or confirms the dialog.
    if (ksef::validate_nip(entry->text().trimmed()))
        show_valid();
    connect(entry, &QLineEdit::textChanged, &prompt, [&prompt, entry, status, show_valid](const QString& raw) {
        const QString text = raw.trimmed();
        if (text.isEmpty()) {
            status->clear();
            return;
        }
        if (ksef::validate_nip(text)) {
            show_valid();
            QTimer::singleShot(400, &prompt, [&prompt, entry] {
                if (ksef::validate_nip(entry->text().trimmed()))
                    prompt.accept();
            });
            return;
        }
        // For example, "12345" leaves 5 and shows "Wpisz jeszcze 5 cyfr"; a full-length entry that
        // fails validation shows "Nieprawidłowy NIP".
        const int remaining = 10 - static_cast<int>(text.size());
        status->setText(remaining > 0 ? QStringLiteral("Wpisz jeszcze %1 cyfr").arg(remaining)
                                      : QStringLiteral("Nieprawidłowy NIP"));
        status->setStyleSheet(QStringLiteral("font-size: 12px; color: #94a3b8;"));
    });
    if (prompt.exec() != QDialog::Accepted)
        return QString();
    const QString nip = entry->text().trimmed();
    // Checked again after `exec`, because the dialog can also be accepted with text that was never
    // auto-accepted.
    if (!ksef::validate_nip(nip)) {
        _ctx.user().warn(_ctx.window, QStringLiteral("NIP"), QStringLiteral("Podaj prawidłowy NIP (10 cyfr)"));
        return QString();
    }
    return nip;
}

// Only one request runs at a time. The tax ID is kept in `_pending_cert_nip` because the signed
// file comes back later, in `_handle_signed_auth_xml`.
void KsefPart::_generate_cert_request()
{
    if (_cert_request_thread && _cert_request_thread->isRunning())
        return;
    const QString nip = _ask_request_nip();
    if (nip.isEmpty())
        return;
    _pending_cert_nip = nip;
    const QString environment = _environment();
    auto* thread = new CertRequestThread(nip, environment, _client_options(environment), this);
    _cert_request_thread = thread;

    // A 0..0 range makes the progress dialog a busy indicator; with no cancel button, it stays
    // until the request finishes.
    auto* progress = new QProgressDialog(QStringLiteral("Łączenie z KSeF — pobieranie żądania autoryzacyjnego..."),
                                         QString(), 0, 0, _ctx.window);
    progress->setObjectName(QStringLiteral("certRequestProgress"));
    progress->setWindowTitle(QStringLiteral("Generowanie żądania"));
    progress->setWindowModality(Qt::WindowModal);
    progress->setCancelButton(nullptr);
    progress->setMinimumDuration(0);
    progress->setMinimumWidth(400);
    progress->show();
    _cert_progress = progress;

    // Queued, so `_on_request_finished` runs on the GUI thread and can close the progress dialog
    // there.
    connect(thread, &CertRequestThread::finished_signal, this, &KsefPart::_on_request_finished, Qt::QueuedConnection);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

// On success `text` is the path of the request file; on failure it is the error shown to the user.
void KsefPart::_on_request_finished(bool success, const QString& text)
{
    if (_cert_progress) {
        _cert_progress->close();
        _cert_progress->deleteLater();
    }
    if (!success) {
        _ctx.user().critical(_ctx.window, QStringLiteral("Błąd"),
                             QStringLiteral("Nie udało się wygenerować żądania autoryzacyjnego:\n") + text);
        return;
    }
    _on_cert_request_ready(text, _pending_cert_nip.value_or(QString()));
}

// Opens the signer page in the browser, then shows the request file in the file manager while the
// modal import dialog is open.
void KsefPart::_on_cert_request_ready(const QString& xml_path, const QString& nip)
{
    QString error;
    if (!_ctx.user().open_url(ksef_signer_url(_ctx.settings()), &error))
        qCWarning(lcWindowServices).noquote() << "Could not open browser: " + error;
    // Fires while the signed-file dialog is already open.
    QTimer::singleShot(600, this, [this, xml_path] { _open_explorer_select(xml_path); });
    _show_signed_xml_import_dialog(nip);
}

void KsefPart::_open_explorer_select(const QString& file_path)
{
    QString error;
    if (!_ctx.user().show_in_file_manager(file_path, true, &error))
        qCWarning(lcWindowServices).noquote() << "Could not open Explorer: " + error;
}

// Nothing happens when the dialog is cancelled or no file is chosen.
void KsefPart::_show_signed_xml_import_dialog(const QString& nip)
{
    SignedRequestDialog dialog(_ctx.user(), _ctx.window);
    if (dialog.exec() != QDialog::Accepted || dialog.signed_path().isEmpty())
        return;
    _handle_signed_auth_xml(dialog.signed_path(), nip);
}

void KsefPart::_handle_signed_auth_xml(const QString& path, const std::optional<QString>& given_nip)
{
    // The signature is checked here too: a file may come from the import, which only recognised it.
    const SignatureCheck signature = validate_signed_xml(path);
    if (!signature.ok || !detect_signed_auth_xml(path).is_signed_request) {
        qCWarning(lcWindowServices).noquote() << "Authorisation request refused:" << path << signature.message;
        _ctx.user().warn(_ctx.window, QStringLiteral("Certyfikat KSeF"),
                         signature.ok ? QStringLiteral("Plik nie jest żądaniem autoryzacyjnym KSeF")
                                      : QStringLiteral("Plik nie zawiera podpisu: %1").arg(signature.message));
        return;
    }
    // The tax ID is taken from the caller first, then from the pending request, and only then
    // asked for.
    QString nip = given_nip.value_or(QString()).trimmed();
    if (nip.isEmpty())
        nip = _pending_cert_nip.value_or(QString());
    if (nip.isEmpty()) {
        bool ok = false;
        nip = QInputDialog::getText(_ctx.window, QStringLiteral("NIP podmiotu"),
                                    QStringLiteral("Podaj NIP podmiotu (10 cyfr):"), QLineEdit::Normal, QString(), &ok)
                  .trimmed();
        if (!ok || nip.isEmpty())
            return;
    }
    if (!ksef::validate_nip(nip)) {
        _ctx.user().warn(_ctx.window, QStringLiteral("NIP"), QStringLiteral("Nieprawidłowy NIP — wymagane 10 cyfr"));
        return;
    }

    const QString environment = _environment();
    // The progress dialog drives the enrolment and holds `_result` once a certificate is issued.
    CertEnrollmentProgressDialog dialog(_palette(), _ctx.window, _ctx.user());
    // The key password is stored the moment the certificate is issued; closing before "Połącz z KSeF"
    // asks first.
    dialog.set_config(&_ctx.settings());
    // Owned here, not by the dialog: a cancelled worker may still be finishing a request.
    auto* thread =
        new CertEnrollmentThread(path, nip, environment, StoragePaths(_ctx.settings()).get_cert_storage_path(),
                                 _client_options(environment), this);
    dialog.set_thread(thread);
    connect(thread, &CertEnrollmentThread::step_progress, &dialog, &CertEnrollmentProgressDialog::on_step_progress);
    connect(thread, &CertEnrollmentThread::step_number, &dialog, &CertEnrollmentProgressDialog::on_step_number);
    connect(thread, &CertEnrollmentThread::finished, &dialog, &CertEnrollmentProgressDialog::on_finished);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();

    // Only an accepted dialog with a result saves the certificate; the reconnect then uses the new
    // files.
    if (dialog.exec() != QDialog::Accepted || !dialog._result)
        return;
    // The worker refused a request signed for another tax ID, so this is the one the request names.
    _save_cert_config(*dialog._result, nip);
    reconnect();
}

// Stores the certificate and key paths and the tax ID, adding the tax ID to the list if it is new
// and refreshing the selector. The paths stay saved even if storing the password fails, in which
// case only a warning is logged.
void KsefPart::_save_cert_config(const GeneratedCertFiles& result, const QString& nip)
{
    ConfigManager& config = _ctx.settings();
    config.set(setting_key::ksef_cert_path, result.cert_path);
    config.set(setting_key::ksef_key_path, result.key_path);
    config.set(setting_key::ksef_nip, nip);
    if (!nip.isEmpty() && !config.get_nip_list().contains(nip)) {
        config.add_nip(nip);
        _populate_nip_selector();
    }
    const QString error = save_cert_password(config, result.cert_path, result.password);
    if (!error.isEmpty()) {
        qCWarning(lcWindowServices).noquote() << "Could not save cert password: " + error;
        return;
    }
    qCInfo(lcWindowServices) << "Certificate config saved (drag & drop flow)";
}

// ----- tax IDs -----------------------------------------------------------------------------------

void KsefPart::_show_nip_manager_dialog()
{
    // The dialog gets the current session and a getter, so later reads see the session as it is at
    // that moment.
    NIPManagerDialog dialog(
        _ctx.settings(), _palette(), _ksef_session.get(), [this] { return _ksef_session.get(); }, _ctx.window,
        _ctx.user());
    connect(&dialog, &NIPManagerDialog::nip_changed, this, &KsefPart::_on_nip_manager_changed);
    dialog.exec();
    // Refreshed after the dialog closes, because it may have added, relabelled or activated tax
    // IDs.
    _populate_nip_selector();
    _update_last_sync_label();
}

// From here on, every index change of the selector reaches `_on_nip_selected`.
void KsefPart::attach_nip_selector(NipSelectorView view)
{
    _nip_view = std::move(view);
    connect(_nip_view.selector, &QComboBox::currentIndexChanged, this, &KsefPart::_on_nip_selected);
}

// Rebuilds the selector from the settings' list with the active tax ID chosen. The selector and
// its label are hidden when the list is empty, and the filters are applied afterwards.
void KsefPart::_populate_nip_selector()
{
    QComboBox* selector = _nip_view.selector;
    if (!selector)
        return;
    const QStringList nips = _ctx.settings().get_nip_list();
    {
        // Blocking signals keeps the rebuild from calling `_on_nip_selected` and asking about a
        // switch.
        const QSignalBlocker block(selector);
        selector->clear();
        for (const QString& nip : nips)
            selector->addItem(format_nip(nip, _ctx.settings().get_nip_label(nip)), nip);
        const int active = selector->findData(_ctx.settings().get_active_nip());
        if (active >= 0)
            selector->setCurrentIndex(active);
    }
    selector->setVisible(!nips.isEmpty());
    if (_nip_view.label)
        _nip_view.label->setVisible(!nips.isEmpty());
    if (_nip_view.apply_filters)
        _nip_view.apply_filters();
}

// Ignores a cleared index (-1) and a selection of the tax ID that is already active.
void KsefPart::_on_nip_selected(int index)
{
    if (index < 0 || !_nip_view.selector)
        return;
    const QString nip = _nip_view.selector->itemData(index).toString();
    if (nip.isEmpty() || nip == _ctx.settings().get_active_nip())
        return;
    Question q;
    q.title = QStringLiteral("Zmiana NIPu");
    q.text = QStringLiteral("Zmienić aktywny NIP na %1?\n\nPołączenie z KSeF zostanie rozłączone i nawiązane ponownie.")
                 .arg(format_nip(nip, _ctx.settings().get_nip_label(nip)));
    q.default_yes = true;
    if (!_ctx.user().ask(_ctx.window, q)) {
        // Declining the switch rebuilds the selector, which puts the active tax ID back as the
        // shown item.
        _populate_nip_selector();
        return;
    }
    // The running sync becomes stale before the disconnect, so its late result saves nothing.
    _cancel_running_sync();
    _ksef_disconnect();
    _ctx.settings().set_active_nip(nip);
    _update_last_sync_label();
    if (_nip_view.apply_filters)
        _nip_view.apply_filters();
    qCInfo(lcWindowServices).noquote() << "Switched active NIP to " + mask_nip(nip);
    // Starts again after 500 ms with the new active tax ID.
    QTimer::singleShot(500, this, &KsefPart::_ksef_auto_start);
}

// An empty tax ID is ignored.
void KsefPart::_on_nip_manager_changed(const QString& nip)
{
    if (nip.isEmpty())
        return;
    qCInfo(lcWindowServices).noquote() << "NIP changed via manager: " + mask_nip(nip);
    if (_nip_view.apply_filters)
        _nip_view.apply_filters();
    // A session, a connect under way or a run of the old tax ID would disagree with the new setting.
    const bool connecting = _ksef_auth_thread && _ksef_auth_thread->isRunning();
    const bool downloading = _ksef_download_thread && _ksef_download_thread->isRunning();
    // Reconnects only when a session, a connect or a download is live; otherwise the next connect
    // picks up the new setting.
    if (_ksef_session || connecting || downloading)
        reconnect(500);
}

} // namespace mirelund
