#pragma once
// The OAuth failures that carry the text shown to the user.
#include <QString>
#include <stdexcept>

namespace mirelund {

class OAuthError : public std::runtime_error
{
public:
    explicit OAuthError(const QString& text) : std::runtime_error(text.toStdString()), _text(text) {}
    QString text() const { return _text; }

private:
    QString _text;
};

// No refresh token, or the provider refused it: the user has to sign in again.
class OAuthReauthorizationRequired : public OAuthError
{
public:
    OAuthReauthorizationRequired()
        : OAuthError(QStringLiteral("Autoryzacja wygasła. Otwórz Ustawienia > Poczta e-mail i autoryzuj ponownie."))
    {
    }
};

// The refresh request failed on the way (or the provider could not serve it for now); the stored
// token stays.
class OAuthNetworkError : public OAuthError
{
public:
    explicit OAuthNetworkError(const QString& detail)
        : OAuthError(QStringLiteral("Błąd sieci przy odświeżaniu tokenu: %1").arg(detail))
    {
    }
};

class OAuthCancelled : public OAuthError
{
public:
    OAuthCancelled() : OAuthError(QStringLiteral("Użytkownik anulował autoryzację.")) {}
};

class OAuthConfigError : public OAuthError
{
public:
    using OAuthError::OAuthError;
};

} // namespace mirelund
