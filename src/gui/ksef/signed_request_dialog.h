#pragma once
// Waits for the authorisation request the user signed on the government's e-signature page: a file
// dropped on the zone or chosen from disk is checked for a signature and for being a KSeF
// authorisation request; a good one is remembered and the dialog accepts itself half a second later.
#include <QDialog>

class QLabel;
class QPushButton;

namespace mirelund {

class FileDropZone;
class UserInteraction;

class SignedRequestDialog : public QDialog
{
    Q_OBJECT
public:
    SignedRequestDialog(UserInteraction& user, QWidget* parent = nullptr);

    // The accepted file; empty until a good one was given.
    QString signed_path() const { return _signed_path; }
    QString status_text() const;

    void _validate_and_accept(const QString& path);
    void _browse();

    FileDropZone* drop_zone() const { return _zone; }

private:
    void _show_status(const QString& text, const char* color);

    UserInteraction& _user;
    FileDropZone* _zone = nullptr;
    QLabel* _status = nullptr;
    QString _signed_path;
};

} // namespace mirelund
