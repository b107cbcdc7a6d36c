#pragma once
// The settings dialog's tab "KSeF Online": which invoices the download fetches, the connect at start,
// the polling interval, and the session's state as it was when the dialog opened.
#include "gui/settings/settings_tab.h"
#include "ksef/ksef_session.h"

#include <QList>
#include <optional>

class QBoxLayout;
class QCheckBox;
class QLabel;
class QScrollArea;
class QSpinBox;

namespace mirelund {

class KsefTab : public SettingsTab
{
    Q_OBJECT
public:
    // The subject types in the order they are shown and stored.
    static const QStringList SUBJECT_TYPES;

    // info: the live session's status record, or nothing without a session.
    KsefTab(SettingsTabContext& context, const std::optional<KSeFConnectionInfo>& info, QObject* parent = nullptr);

    QWidget* page() override;
    bool save() override;

    const QList<QCheckBox*>& subject_boxes() const { return _subject_boxes; }
    QCheckBox* auto_connect() const { return _auto_connect; }
    QSpinBox* polling_minutes() const { return _polling; }
    // The status group's value labels by their row label ("Środowisko:", ...); the headline under "".
    QLabel* status_value(const QString& row_label) const;

    static void _add_info_row(QBoxLayout* layout, const QString& label, const QString& value,
                              const ThemePalette& palette);

private:
    void _build(const std::optional<KSeFConnectionInfo>& info);
    void _build_status(QBoxLayout* layout, const std::optional<KSeFConnectionInfo>& info);

    SettingsTabContext& _ctx;
    QScrollArea* _page = nullptr;
    QList<QCheckBox*> _subject_boxes;
    QCheckBox* _auto_connect = nullptr;
    QSpinBox* _polling = nullptr;
    QWidget* _status_group = nullptr;
};

} // namespace mirelund
