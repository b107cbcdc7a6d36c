#include "platform/icon_font.h"

#include "platform/platform_paths.h"

#include <QDir>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcIconFont, "Mirelund.platform")

namespace mirelund::platform {

namespace {

// MDL2 code point -> Material Icons code point, chosen by meaning.
const QHash<char32_t, char32_t>& mapping()
{
    static const QHash<char32_t, char32_t> table = {
        {0xE000, 0xE000}, // warning sign -> error
        {0xE001, 0xE5CA}, // check mark -> check
        {0xE008, 0xE876}, // check -> done
        {0xE00A, 0xE031}, // new mark -> new_releases
        {0xE0A6, 0xE5C4}, // back -> arrow_back
        {0xE0AE, 0xE5C8}, // forward -> arrow_forward
        {0xE0B4, 0xE8F4}, // view -> visibility
        {0xE0B7, 0xE0B7}, // comment -> chat
        {0xE094, 0xE8B6}, // search -> search
        {0xE100, 0xE5CB}, // previous -> chevron_left
        {0xE101, 0xE5CC}, // next -> chevron_right
        {0xE102, 0xE037}, // play -> play_arrow
        {0xE103, 0xE034}, // pause -> pause
        {0xE104, 0xE3C9}, // edit -> edit
        {0xE105, 0xE161}, // save -> save
        {0xE106, 0xE5CD}, // clear -> close
        {0xE107, 0xE872}, // delete -> delete
        {0xE109, 0xE145}, // add -> add
        {0xE10A, 0xE5CD}, // cancel -> close
        {0xE10B, 0xE5CA}, // accept -> check
        {0xE10F, 0xE88A}, // home -> home
        {0xE110, 0xE5D8}, // up -> arrow_upward
        {0xE111, 0xE163}, // reply -> send
        {0xE112, 0xE5C4}, // back -> arrow_back
        {0xE113, 0xEB37}, // favourite -> contrast (theme menu)
        {0xE114, 0xE412}, // camera -> photo_camera
        {0xE115, 0xE8B8}, // settings -> settings
        {0xE116, 0xE02F}, // video -> videocam
        {0xE118, 0xE2C4}, // download -> file_download
        {0xE119, 0xE0BE}, // mail -> email
        {0xE11B, 0xE8FD}, // help -> help_outline
        {0xE11C, 0xE149}, // archive -> archive
        {0xE11F, 0xEA19}, // library -> menu_book
        {0xE121, 0xE8B5}, // clock -> schedule
        {0xE122, 0xE163}, // message -> send
        {0xE125, 0xE7EF}, // people -> group
        {0xE128, 0xE894}, // world -> language
        {0xE129, 0xE8B0}, // receipt
        {0xE12A, 0xE0EE}, // list -> list_alt
        {0xE12B, 0xE80B}, // globe -> public
        {0xE130, 0xE164}, // text -> sort
        {0xE131, 0xE0E9}, // bold list
        {0xE132, 0xE873}, // page -> description
        {0xE134, 0xF0E2}, // comment -> support_agent
        {0xE13A, 0xE0CD}, // phone -> phone
        {0xE14D, 0xE0BA}, // contacts
        {0xE160, 0xE873}, // document -> description
        {0xE161, 0xE161}, // save
        {0xE163, 0xE878}, // calendar -> event
        {0xE170, 0xE5D8}, // up
        {0xE171, 0xE5DB}, // down
        {0xE188, 0xE2C7}, // folder
        {0xE1A5, 0xE2C8}, // open folder
        {0xE1CB, 0xE866}, // tag -> bookmark
        {0xE1F4, 0xE8DC}, // thumbs up
        {0xE1F5, 0xE8DB}, // thumbs down
        {0xE1F6, 0xE897}, // lock
        {0xE1F7, 0xE898}, // unlock -> lock_open
        {0xE248, 0xE627}, // sync -> sync
        {0xE2AD, 0xE8B5}, // clock -> schedule
        {0xE713, 0xE8B8}, // setting -> settings
        {0xE711, 0xE5C9}, // cancel -> cancel
        {0xE715, 0xE0BE}, // mail -> email
        {0xE716, 0xE7FB}, // people
        {0xE71D, 0xE5C3}, // all apps -> apps
        {0xE721, 0xE8B6}, // search
        {0xE72C, 0xE5D5}, // refresh
        {0xE72E, 0xE0DA}, // permissions -> vpn_key
        {0xE73E, 0xE86C}, // check mark -> check_circle
        {0xE748, 0xE510}, // switch user -> person_off
        {0xE749, 0xE8AD}, // print
        {0xE74D, 0xE168}, // import -> move_to_inbox
        {0xE74E, 0xE161}, // save -> save
        {0xE750, 0xE14A}, // backspace
        {0xE779, 0xE0BA}, // contact info -> contacts
        {0xE77B, 0xE7FD}, // contact -> person
        {0xE793, 0xE3AB}, // half light -> brightness_6
        {0xE7B8, 0xE149}, // package -> archive
        {0xE7BA, 0xE002}, // warning
        {0xE7BF, 0xE8CC}, // shop -> shopping_cart
        {0xE7C1, 0xE153}, // flag
        {0xE7C3, 0xE873}, // page -> description
        {0xE81C, 0xE889}, // history
        {0xE825, 0xE84F}, // bank -> account_balance
        {0xE83D, 0xE0C8}, // location -> location_on
        {0xE838, 0xE2C8}, // folder open
        {0xE890, 0xE8F4}, // view -> visibility
        {0xE895, 0xE627}, // sync
        {0xE8A1, 0xE8F4}, // preview -> visibility
        {0xE8A5, 0xE873}, // document -> description
        {0xE8B7, 0xE2C7}, // folder
        {0xE8BD, 0xE0C9}, // message
        {0xE8C9, 0xE645}, // important -> priority_high
        {0xE8D7, 0xE897}, // lock
        {0xE8E0, 0xE8DC}, // like
        {0xE8E1, 0xE8DC}, // like
        {0xE8E5, 0xE2C8}, // open file
        {0xE8F2, 0xE0B7}, // chat
        {0xE8F7, 0xE2C6}, // import -> file_upload
        {0xE943, 0xE86F}, // code
        {0xE946, 0xE88E}, // info
        {0xE9D2, 0xE85C}, // report -> assessment
        {0xEA39, 0xE879}, // exit -> exit_to_app
        {0xEB41, 0xE8B0}, // receipt
        {0xEBD3, 0xE2C0}, // cloud download
        {0xEC4E, 0xE311}, // headset
        {0xEC8A, 0xE518}, // light mode
        {0xF0CE, 0xE51C}, // dark mode
        {0xF0E8, 0xE3AB}, // contrast
        {0xF167, 0xE88F}, // info outline
    };
    return table;
}

} // namespace

QString icon_font_family()
{
    static const QString family = [] {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return QString();
        const QString path = QDir(resource_folder()).filePath(QStringLiteral("assets/fonts/MaterialIcons-Regular.ttf"));
        const int id = QFontDatabase::addApplicationFont(path);
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (families.isEmpty()) {
            qCWarning(lcIconFont) << "Icon font not available:" << path;
            return QString();
        }
        return families.first();
    }();
    return family;
}

QFont icon_font(double size, bool bold, bool pixel_size)
{
    QFont f(icon_font_family());
    if (pixel_size)
        f.setPixelSize(qMax(1, qRound(size)));
    else
        f.setPointSizeF(size);
    f.setBold(bold);
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

bool has_icon_mapping(char32_t mdl2_code_point)
{
    return mapping().contains(mdl2_code_point);
}

QString icon_text(const QString& mdl2_glyph)
{
    const QList<uint> cps = mdl2_glyph.toUcs4();
    if (cps.size() != 1)
        return mdl2_glyph;
    const auto it = mapping().constFind(cps.first());
    if (it == mapping().constEnd())
        return mdl2_glyph;
    const char32_t out = it.value();
    return QString::fromUcs4(&out, 1);
}

} // namespace mirelund::platform
