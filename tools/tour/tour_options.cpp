/*
 * Turns the tour's arguments into either a set of options or one error text, and supplies the
 * usage text. The list is read once from left to right, and reading stops at the first argument
 * that is unknown or has a bad value. Rules that join several options are checked only after the
 * whole list is read, so the order of arguments does not matter. An option given twice keeps its
 * last value.
 */
#include "tour_options.h"

#include <QStringList>

namespace wg::tour {

ParsedOptions parseTourOptions(const QStringList& args) {
    TourOptions o;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString name = args[i];
        std::optional<QString> value;
        // Splits at the first equals sign only: "--out=a=b" gives the name --out and the value
        // "a=b". A single-dash name is left whole, so "-h=1" ends as an unknown option.
        if (const qsizetype eq = name.indexOf(QLatin1Char('='));
            name.startsWith(QLatin1String("--")) && eq > 0) {
            value = name.mid(eq + 1);
            name.truncate(eq);
        }
        // Prefers the value after the equals sign. Otherwise it moves i, captured by reference,
        // onto the next argument, so that the loop does not read that value again as an option.
        auto take = [&]() -> std::optional<QString> {
            if (value) return value;
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            o.help = true;
        } else if (name == QLatin1String("--offline")) {
            o.offline = true;
        } else if (name == QLatin1String("--out") || name == QLatin1String("--user") ||
                   name == QLatin1String("--password") || name == QLatin1String("--timeout") ||
                   name == QLatin1String("--batch-products")) {
            const auto v = take();
            // An empty value counts as a missing one: "--out=" fails just as a final "--out" does.
            if (!v || v->isEmpty()) return {std::nullopt, name + QStringLiteral(" needs a value")};
            if (name == QLatin1String("--out")) {
                o.outDir = *v;
            } else if (name == QLatin1String("--user")) {
                o.user = *v;
            } else if (name == QLatin1String("--password")) {
                o.password = *v;
            } else if (name == QLatin1String("--batch-products")) {
                bool ok = false;
                const int n = v->toInt(&ok);
                // A failed toInt gives 0, which lies inside the range here, so ok has to be tested
                // too.
                if (!ok || n < 0 || n > 500)
                    return {std::nullopt,
                            QStringLiteral("--batch-products: not a number (0-500): ") + *v};
                o.batchProducts = n;
            } else {
                bool ok = false;
                const int seconds = v->toInt(&ok);
                if (!ok || seconds < 1 || seconds > 3600)
                    return {std::nullopt,
                            QStringLiteral("--timeout: not a number of seconds (1-3600): ") + *v};
                o.stepTimeoutSeconds = seconds;
            }
        } else {
            // Quotes args[i], not name, so "--foo=1" is reported whole and not cut to "--foo".
            return {std::nullopt, QStringLiteral("unknown option: ") + args[i]};
        }
    }
    // Must precede the checks below, or "--help" alone would fail for want of --out.
    if (o.help) return {o, {}};
    if (o.outDir.isEmpty()) return {std::nullopt, QStringLiteral("--out DIR is required")};
    if (o.offline && (!o.user.isEmpty() || !o.password.isEmpty()))
        return {std::nullopt, QStringLiteral("--offline takes no --user or --password")};
    // Either half of the sign-in missing is an error, so online options that get through hold both
    // a name and a password.
    if (!o.offline && (o.user.isEmpty() || o.password.isEmpty()))
        return {std::nullopt, QStringLiteral("the online tour needs --user and --password")};
    return {o, {}};
}

QString tourUsage() {
    return QStringLiteral(
        "usage: wordguard-tour --out DIR (--user NAME --password PW | --offline) [--timeout S]\n"
        "                      [--batch-products N]\n"
        "  Runs the program from its own directory, plays the demo tour through the\n"
        "  interface page and saves a screenshot per step into DIR.\n"
        "  --out DIR        screenshots folder (created)\n"
        "  --user, --password  sign-in for the online tour (service from WORDGUARD_SERVICE_URL)\n"
        "  --offline        the local page is installed in <program dir>/Usdata/weblod/\n"
        "  --timeout S      limit of each wait, in seconds (default 90)\n"
        "  --batch-products N  product links in the batch step (default 11: each demo\n"
        "                   product once; more repeat them as copies)\n");
}

}  // namespace wg::tour
