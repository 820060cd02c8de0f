/*
 * Derives kernel interface names from free-form configured ones and checks names against a narrow
 * ASCII set.
 */
#include "interface_name.h"

#include <net/if.h>

QString linuxInterfaceName(const QString& configuredName) {
    static const QString prefix = QStringLiteral("velmo-");
    QString part;
    // A run of other characters becomes one dash, and none leads: " Home  LAN!" gives "home-lan-",
    // whose last dash is cut below.
    for (QChar c : configuredName.toLower()) {
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
            part.append(c);
        else if (!part.isEmpty() && !part.endsWith(u'-'))
            part.append(u'-');
    }
    QString name = prefix + part;
    // IFNAMSIZ counts the terminating NUL, which leaves 15 characters. The cut can expose a dash,
    // so trimming comes after it.
    name.truncate(IFNAMSIZ - 1);
    while (name.endsWith(u'-') && name.size() > prefix.size())
        name.chop(1);
    if (name == prefix)
        name += QStringLiteral("tun");
    return name;
}

QString alternateInterfaceName(const QString& configuredName) {
    static const QString suffix = QStringLiteral("-2");
    QString name = linuxInterfaceName(configuredName);
    // Room for the suffix is made first: "velmo-velmoprox" becomes "velmo-velmopr-2", again 15
    // characters.
    name.truncate(IFNAMSIZ - 1 - suffix.size());
    while (name.endsWith(u'-'))
        name.chop(1);
    return name + suffix;
}

bool isPlainInterfaceName(const QString& name) {
    if (name.isEmpty() || name.size() > 15 || name.startsWith(u'-'))
        return false;
    for (QChar c : name) {
        // isLetterOrNumber also accepts letters outside ASCII, hence the bound of 128.
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'-' && c != u'_' && c != u'.')
            return false;
    }
    return true;
}
