/*
 * Generates a repeatable set of shop pictures whose text is known, and reads the manifest of such
 * a set back. For each picture generateOcrSet seeds a Chance, lets planPicture choose style
 * details, texts and layout, paints the plan, compresses it twice and writes the result; the
 * manifest follows at the end. One generator serves a whole picture, so adding, removing or moving
 * a draw changes what a given seed produces. An OcrSetApplication must be alive during generation,
 * because fonts and text measuring depend on it.
 */
#include "ocr_set/ocr_set.h"

#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

#include "imaging/qt_image_codec.h"
#include "ocr_set/ocr_set_picture.h"

#ifndef WORDGUARD_SOURCE_DIR
#define WORDGUARD_SOURCE_DIR "."
#endif

namespace wg::bench {

using namespace Qt::Literals::StringLiterals;
using namespace detail;

namespace {

// Scatters neighbouring inputs into unrelated seeds. Each step can be undone modulo 2^64, so two
// different inputs never give the same output.
std::uint64_t splitmix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// ---------------------------------------------------------------- text

// Ordinary shop copy around a planted word ({} is the word).
const std::vector<QString>& plantedTemplates() {
    static const std::vector<QString> t = {
        u"本店{}产品限时优惠"_s,
        u"{}品质 源头工厂直供"_s,
        u"这款面霜{} 温和不刺激"_s,
        u"{}好物 今日下单立减20元"_s,
        u"精选原料 {}口感"_s,
        u"全场{} 买二送一"_s,
        u"{}的选择 值得信赖"_s,
        u"匠心打造{}工艺"_s,
        u"年度{}单品 限量发售"_s,
        u"新款上市 {}设计"_s,
        u"{}家用净水器"_s,
        u"{}，一用就爱上"_s,
        u"旗舰店 {}正品"_s,
        u"真材实料 {}体验"_s,
        u"{}款式 多色可选"_s,
        u"热卖爆款{}"_s,
        u"宝妈都说{}"_s,
        u"{}性价比之选"_s,
        u"我们的{}保温杯"_s,
        u"{}！现在下单送赠品"_s,
    };
    return t;
}

// Copy for lines without a planted word. lineText skips an entry that contains a word of the list,
// so an addition here may go unused with some word lists.
const std::vector<QString>& fillerLines() {
    static const std::vector<QString> f = {
        u"新品上市 限时折扣"_s,
        u"买二送一 数量有限"_s,
        u"纯棉面料 柔软透气"_s,
        u"正品保障 七天无理由退换"_s,
        u"下单即送精美礼品"_s,
        u"容量500ml 全家适用"_s,
        u"满199元包邮"_s,
        u"产地直发 新鲜到家"_s,
        u"加厚材质 经久耐用"_s,
        u"简约设计 百搭时尚"_s,
        u"支持货到付款"_s,
        u"现货速发 48小时发货"_s,
        u"多种规格 按需选择"_s,
        u"防水防滑 安全舒适"_s,
        u"大容量 长续航"_s,
        u"轻薄便携 随身携带"_s,
        u"天然成分 温和护肤"_s,
        u"品质保障 售后无忧"_s,
        u"收藏店铺 优先发货"_s,
        u"活动时间：6月1日至6月18日"_s,
        u"尺码：S M L XL"_s,
        u"颜色：黑色 白色 灰色"_s,
        u"净含量：250g"_s,
        u"领券立减30元"_s,
        u"工厂直销 价格实惠"_s,
        u"专注细节 用心制作"_s,
        u"送礼自用两相宜"_s,
        u"每天前100名半价"_s,
        u"进口原料 安心之选"_s,
        u"厨房好帮手"_s,
        u"智能温控 一键操作"_s,
        u"透气网面 久穿不闷"_s,
        u"十年老店 诚信经营"_s,
        u"破损包赔 放心购买"_s,
        u"温馨提示：请放置于阴凉处"_s,
        u"适用人群：成人 儿童"_s,
    };
    return f;
}

// Titles for the sections of the detail strip; layoutSection uses one only where the titled line
// has no planted word.
const std::vector<QString>& stripHeadings() {
    static const std::vector<QString> h = {u"产品详情"_s, u"产品参数"_s, u"使用说明"_s,
                                           u"售后服务"_s, u"细节展示"_s, u"购买须知"_s};
    return h;
}

// Accepts only the basic block of CJK ideographs; digits, Latin letters, punctuation and the
// halves of surrogate pairs fail.
bool isCjk(QChar c) {
    return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF;
}

// Needs a non-null error. An empty result means failure, with the reason in error.
std::vector<QString> loadWords(const std::filesystem::path& file, std::string* error) {
    QFile f(QString::fromStdString(file.string()));
    if (!f.open(QIODevice::ReadOnly)) {
        *error = "cannot read the word list " + file.string();
        return {};
    }
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    std::vector<QString> words;
    // Broken JSON or a top level that is no array yields an empty array here, and an entry without
    // the key yields an empty string. Both end in the "no word" error if nothing else qualifies.
    for (const QJsonValue v : doc.array()) {
        const QString w = v.toObject().value(u"jixianci"_s).toString();
        // size() counts UTF-16 units, which equals characters for the words that pass the isCjk
        // check below.
        if (w.size() < 2 || w.size() > 6) continue;
        if (!std::all_of(w.begin(), w.end(), isCjk)) continue;
        // Without duplicates, words.size() is the number of distinct words that pickWords can draw
        // from.
        if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
    }
    if (words.empty()) *error = "no word of 2-6 CJK characters in " + file.string();
    return words;
}

// ---------------------------------------------------------------- fonts

struct Fonts {
    QString sans;
    QString serif;
};

// Registers the fonts with Qt once and keeps the family names for later calls. A failure is not
// kept, so the next call tries again.
std::optional<Fonts> loadFonts(std::string* error) {
    static std::optional<Fonts> loaded;
    if (loaded) return loaded;
    const char* dir = "/usr/share/fonts/opentype/noto/";
    Fonts fonts;
    for (const char* name : {"NotoSansCJK-Regular.ttc", "NotoSansCJK-Bold.ttc",
                             "NotoSerifCJK-Regular.ttc", "NotoSerifCJK-Bold.ttc"}) {
        const QString path = QString::fromUtf8(dir) + QString::fromUtf8(name);
        const int id = QFontDatabase::addApplicationFont(path);
        if (id < 0) {
            *error = "cannot load the font " + path.toStdString() + " (Debian: fonts-noto-cjk)";
            return std::nullopt;
        }
        // A .ttc collection holds several regional families; only the SC one is taken. The regular
        // and bold files share that family name, and makeFont chooses between them by weight.
        for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
            if (family == u"Noto Sans CJK SC"_s) fonts.sans = family;
            if (family == u"Noto Serif CJK SC"_s) fonts.serif = family;
        }
    }
    if (fonts.sans.isEmpty() || fonts.serif.isEmpty()) {
        *error = "the Noto CJK fonts have no SC family";
        return std::nullopt;
    }
    loaded = fonts;
    return loaded;
}

// spacing is a fraction of the font size, so it scales when the layout shrinks a line: -0.1 at 40
// px moves the characters 4 px closer together.
QFont makeFont(const Fonts& fonts, bool serif, bool bold, int px, double spacing) {
    QFont font(serif ? fonts.serif : fonts.sans);
    font.setPixelSize(px);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setStyleStrategy(QFont::PreferAntialias);
    if (spacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, spacing * px);
    return font;
}

double textAdvance(const QFont& font, const QString& text) {
    return QFontMetricsF(font).horizontalAdvance(text);
}

// A line's text: a planted word inside ordinary copy, or copy alone that
// holds no word of the list.
QString lineText(Chance& chance, const QString* word, const std::vector<QString>& words) {
    // Works on a copy, because replace changes the string in place and the templates are shared by
    // all pictures.
    if (word) return QString(chance.pick(plantedTemplates())).replace(u"{}"_s, *word);
    // Draws again until the copy holds no listed word, so that an unplanned word cannot appear in
    // the picture. This ends only if at least one filler line is free of every word in the list.
    for (;;) {
        const QString& text = chance.pick(fillerLines());
        const bool clean = std::none_of(words.begin(), words.end(),
                                        [&](const QString& w) { return text.contains(w); });
        if (clean) return text;
    }
}

// What one line should hold, before its text and size are chosen. The word pointer refers to the
// picture's planted list, which must not be changed until the layout is done.
struct LineRequest {
    const QString* word = nullptr;  // planted, or none
    bool heading = false;           // the section's first line: larger
    bool title = false;             // a detail strip's section title ("产品参数")
};

// Lays out `requests` inside `section` (its height may grow when `grow`),
// choosing texts, fonts and sizes. Sizes shrink until each line fits the width
// and the block fits the height.
void layoutSection(Chance& chance, const Fonts& fonts, const std::vector<QString>& words,
                   Section& section, const std::vector<LineRequest>& requests, bool small,
                   const Effects& effects, double maxHeight) {
    // Choices for the section as a whole; single lines may still switch typeface or turn bold
    // below.
    const bool serif = chance.chance(0.35);
    const bool boldAll = chance.chance(0.4);
    const double marginX = chance.uniform(24, 60);
    const double marginY = chance.uniform(24, 60);
    const double maxWidth = section.rect.width() - 2 * marginX;
    const bool centred = chance.chance(0.6);
    const double leading = chance.real(1.15, 1.5);

    // A line whose text and size may still change; it becomes a Line once all sizes are settled.
    struct Draft {
        QString text;
        bool serif;
        bool bold;
        int px;
    };
    std::vector<Draft> drafts;
    for (const auto& r : requests) {
        Draft d;
        // A title that carries a planted word goes through lineText instead, or the word would be
        // listed as planted without being drawn.
        d.text =
            r.title && !r.word ? chance.pick(stripHeadings()) : lineText(chance, r.word, words);
        d.serif = chance.chance(0.15) ? !serif : serif;
        d.bold = boldAll || r.heading || chance.chance(0.2);
        d.px = small       ? chance.uniform(18, 24)
               : r.heading ? chance.uniform(36, 71)
                           : chance.uniform(20, 48);
        drafts.push_back(d);
    }
    // Lower limit for both shrinking loops; text is never set smaller than this.
    const int minPx = 18;
    // Slanted text reaches further than its advance: with a shear of 0.3 and an ascent of 40 px,
    // 12 px more must fit.
    const auto fits = [&](const Draft& d) {
        const QFont font = makeFont(fonts, d.serif, d.bold, d.px, effects.spacing);
        const QFontMetricsF fm(font);
        const double slant = std::abs(effects.shear) * fm.ascent();
        return textAdvance(font, d.text) + slant <= maxWidth;
    };
    for (std::size_t i = 0; i < drafts.size(); ++i) {
        Draft& d = drafts[i];
        // Shrinks the line by one pixel at a time. If it is too wide even at the minimum, a new
        // text is drawn with the same planted word and the size starts again at 24 px, or at 18 px
        // for small text. A title that is redrawn this way turns into ordinary copy.
        while (!fits(d)) {
            if (d.px > minPx) {
                --d.px;
            } else {
                d.text = lineText(chance, requests[i].word, words);
                d.px = small ? 18 : 24;
            }
        }
    }
    // The block's height; shrink every line until it fits what the section may have.
    const auto blockHeight = [&] {
        double h = 0;
        for (const auto& d : drafts)
            h += QFontMetricsF(makeFont(fonts, d.serif, d.bold, d.px, effects.spacing)).height() *
                 leading;
        return h;
    };
    // The line heights depend on the font sizes, so the block is measured again after each round.
    while (blockHeight() + 2 * marginY > maxHeight) {
        bool shrunk = false;
        for (auto& d : drafts)
            if (d.px > minPx) {
                // Takes off a tenth, rounded down: 48 becomes 43, then 38. Any size above the
                // minimum gets smaller, so the loop cannot stall.
                d.px = std::max(minPx, d.px * 9 / 10);
                shrunk = true;
            }
        // Every line is at the minimum, so the block is accepted even if it is still too high.
        if (!shrunk) break;
    }
    const double needed = blockHeight() + 2 * marginY;
    // The section only grows, and never beyond maxHeight. A strip passes the section's own height
    // as the limit, so there this changes nothing.
    if (section.rect.height() < needed) section.rect.setHeight(std::min(needed, maxHeight));

    // Spare height becomes a random gap above the block; the inner max keeps the range from going
    // negative when the text needs more than the section has.
    double y = section.rect.top() + marginY +
               chance.real(0, std::max(0.0, section.rect.height() - needed));
    for (const auto& d : drafts) {
        Line line;
        line.text = d.text;
        line.font = makeFont(fonts, d.serif, d.bold, d.px, effects.spacing);
        const QFontMetricsF fm(line.font);
        const double lineHeight = fm.height() * leading;
        line.ascent = fm.ascent();
        line.descent = fm.descent();
        line.advance = textAdvance(line.font, d.text);
        const double slant = std::abs(effects.shear) * fm.ascent();
        // Width left over beside the line. Centred lines get half of it on the left; the others
        // start within its first 30 percent, so their left edges vary a little.
        const double room = std::max(0.0, maxWidth - line.advance - slant);
        line.x = section.rect.left() + marginX + (centred ? room / 2 : chance.real(0, room * 0.3));
        // Splits the extra leading evenly above and below: a font height of 40 with leading 1.5
        // gives a line of 60, so the text starts 10 px down and the baseline lies one ascent below
        // that.
        line.baseline = y + (lineHeight - fm.height()) / 2 + fm.ascent();
        y += lineHeight;
        section.lines.push_back(line);
    }
}

// ---------------------------------------------------------------- pictures

struct Planner {
    // Held by reference: a Planner lives inside one planPicture call and draws from that picture's
    // own generator.
    Chance& chance;
    const Fonts& fonts;
    const std::vector<QString>& words;

    // `count` distinct planted words.
    std::vector<QString> pickWords(int count) {
        std::vector<QString> chosen;
        // Ends only if words has at least count distinct entries: up to two for a banner and up to
        // six for a strip.
        while (static_cast<int>(chosen.size()) < count) {
            const QString& w = chance.pick(words);
            if (std::find(chosen.begin(), chosen.end(), w) == chosen.end()) chosen.push_back(w);
        }
        return chosen;
    }

    // One banner: 2-5 lines, one or two planted.
    Picture banner(Background background, TextMode mode, const Effects& effects, bool small) {
        Picture pic;
        pic.effects = effects;
        pic.width = chance.uniform(750, 790);
        const int lines = chance.uniform(2, 5);
        const int plantedCount = std::min(lines, chance.chance(0.6) ? 1 : 2);
        pic.planted = pickWords(plantedCount);
        std::vector<LineRequest> requests(static_cast<std::size_t>(lines));
        requests[0].heading = !small || chance.chance(0.3);
        std::vector<int> order(static_cast<std::size_t>(lines));
        for (int i = 0; i < lines; ++i) order[static_cast<std::size_t>(i)] = i;
        // Shuffles the line numbers. The loop below gives its words to the first entries, which
        // are all different, so two words never share a line.
        for (int i = lines - 1; i > 0; --i)
            std::swap(order[static_cast<std::size_t>(i)],
                      order[static_cast<std::size_t>(chance.uniform(0, i))]);
        for (int k = 0; k < plantedCount; ++k)
            requests[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])].word =
                &pic.planted[static_cast<std::size_t>(k)];
        Section s;
        s.background = background;
        s.mode = mode;
        const int height = small ? chance.uniform(400, 650) : chance.uniform(400, 1000);
        s.rect = QRectF(0, 0, pic.width, height);
        // The height drawn above is only a start: a block that needs more may stretch the banner
        // to 1000 px, after which the text shrinks instead. The picture's height is therefore read
        // from the section afterwards.
        layoutSection(chance, fonts, words, s, requests, small, effects, 1000);
        pic.height = static_cast<int>(std::ceil(s.rect.height()));
        pic.sections.push_back(std::move(s));
        return pic;
    }

    // The long detail strip: sections of their own backgrounds, many lines.
    Picture strip() {
        Picture pic;
        pic.width = 790;
        pic.height = 3648;
        std::vector<std::vector<LineRequest>> sections;
        std::vector<double> heights;
        double top = 0;
        int total = 0;
        while (top < pic.height) {
            double h = chance.uniform(360, 700);
            // A remainder under 300 px joins this section. With top at 2900 and h at 600, 148 px
            // would be left, so h becomes 748. This also makes the last section end exactly at the
            // bottom.
            if (pic.height - (top + h) < 300) h = pic.height - top;
            heights.push_back(h);
            // About one line per 110 px: a section of 500 px gets four lines, and one of 748 px
            // gets six.
            const int n = std::clamp(static_cast<int>(h / 110), 2, 6);
            std::vector<LineRequest> requests(static_cast<std::size_t>(n));
            requests[0].heading = true;
            requests[0].title = chance.chance(0.5);
            sections.push_back(requests);
            total += n;
            top += h;
        }
        pic.planted = pickWords(std::min(total, chance.uniform(4, 6)));
        // Planted lines spread over the strip.
        std::vector<std::pair<std::size_t, std::size_t>> places;
        // Lists every line of the strip from top to bottom, so that one number can address a line
        // in any section.
        for (std::size_t i = 0; i < sections.size(); ++i)
            for (std::size_t j = 0; j < sections[i].size(); ++j) places.emplace_back(i, j);
        for (std::size_t k = 0; k < pic.planted.size(); ++k) {
            // Each word gets a stretch of its own and a random line inside it. With 24 lines and 5
            // words, word 2 starts at 9 and adds 0 to 3, while word 3 starts at 14, so no line is
            // given twice. There must be at least as many lines as words, which the min above
            // ensures.
            const std::size_t at =
                k * places.size() / pic.planted.size() +
                static_cast<std::size_t>(
                    chance.uniform(0, static_cast<int>(places.size() / pic.planted.size()) - 1));
            sections[places[at].first][places[at].second].word = &pic.planted[k];
        }
        // The second pass starts at the top again and adds up the same heights.
        top = 0;
        for (std::size_t i = 0; i < sections.size(); ++i) {
            Section s;
            const int kind = chance.uniform(0, 9);
            s.background = kind < 4   ? Background::Light
                           : kind < 6 ? Background::Red
                           : kind < 8 ? Background::Photo
                                      : Background::Mid;
            s.mode = s.background == Background::Mid
                         ? (chance.chance(0.5) ? TextMode::Outline : TextMode::Shadow)
                         : TextMode::Plain;
            s.rect = QRectF(0, top, pic.width, heights[i]);
            // The section's own height is the limit, so long text shrinks rather than pushing the
            // next section down.
            layoutSection(chance, fonts, words, s, sections[i], false, pic.effects, heights[i]);
            s.rect.setHeight(heights[i]);  // sections tile the strip whatever their text needs
            top += heights[i];
            pic.sections.push_back(std::move(s));
        }
        return pic;
    }
};

Background lightOrRed(Chance& chance) {
    return chance.chance(0.6) ? Background::Light : Background::Red;
}

// The picture of `style`, its noise amplitude and the seller's JPEG quality.
Picture planPicture(Chance& chance, const Fonts& fonts, const std::vector<QString>& words,
                    const std::string& style, int* noise) {
    Planner plan{chance, fonts, words};
    *noise = 0;
    Picture pic;
    Effects fx;
    // Drawn before the style is looked at, and even for "lowq", which replaces it. Moving this
    // draw would change the later choices of a picture for the same seed.
    int quality = chance.uniform(60, 85);
    if (style == "clean") {
        pic = plan.banner(Background::Light, TextMode::Plain, fx, false);
    } else if (style == "red") {
        pic = plan.banner(Background::Red, TextMode::Plain, fx, false);
    } else if (style == "photo") {
        pic = plan.banner(Background::Photo, TextMode::Plain, fx, false);
        *noise = chance.uniform(6, 18);
    } else if (style == "small") {
        // Of the ten values, six give a light background, three a red one and one a photo; noise
        // stays 0 for all of them.
        const int k = chance.uniform(0, 9);
        pic = plan.banner(k < 6   ? Background::Light
                          : k < 9 ? Background::Red
                                  : Background::Photo,
                          TextMode::Plain, fx, true);
    } else if (style == "rotated") {
        fx.angle = chance.real(1.0, 3.0) * (chance.chance(0.5) ? 1 : -1);
        pic = plan.banner(lightOrRed(chance), TextMode::Plain, fx, false);
    } else if (style == "outlined") {
        const int k = chance.uniform(0, 2);
        const TextMode mode = k == 0   ? TextMode::Outline
                              : k == 1 ? TextMode::Shadow
                                       : TextMode::OutlineShadow;
        pic =
            plan.banner(chance.chance(0.7) ? Background::Mid : Background::Photo, mode, fx, false);
        // The background was drawn inside the call above, so it is read back from the plan to
        // decide whether noise is added.
        if (pic.sections[0].background == Background::Photo) *noise = chance.uniform(4, 10);
    } else if (style == "italic") {
        // layoutSection reserves room by the absolute value, so the sign makes no difference to
        // the fit.
        fx.shear = -chance.real(0.18, 0.3);
        pic = plan.banner(lightOrRed(chance), TextMode::Plain, fx, false);
    } else if (style == "tight") {
        // Negative, so the characters move together by 6 to 15 percent of the font size.
        fx.spacing = -chance.real(0.06, 0.15);
        pic = plan.banner(lightOrRed(chance), TextMode::Plain, fx, false);
    } else if (style == "lowq") {
        const int k = chance.uniform(0, 2);
        pic = plan.banner(k == 0   ? Background::Light
                          : k == 1 ? Background::Red
                                   : Background::Photo,
                          TextMode::Plain, fx, false);
        if (k == 2) *noise = chance.uniform(6, 14);
        quality = chance.uniform(40, 60);
    } else {  // strip
        // Any style name not handled above also ends up here. The strip keeps its default effects,
        // as fx is not passed on.
        pic = plan.strip();
        *noise = chance.uniform(0, 6);
    }
    pic.quality = quality;
    return pic;
}

std::string jpegOf(const QImage& image, int quality) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return out.toStdString();
}

// A file that could not be opened makes the write fail too, so the one check at the end covers
// both cases.
bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// Decodes the finished JPEG instead of taking the painted image, so the PGM shows the pixels as
// they are after compression.
std::string pgmOf(const std::string& jpeg) {
    QImage image;
    image.loadFromData(QByteArray::fromRawData(jpeg.data(), static_cast<qsizetype>(jpeg.size())),
                       "JPEG");
    image = image.convertToFormat(QImage::Format_Grayscale8);
    char header[64];
    std::snprintf(header, sizeof header, "P5\n%d %d\n255\n", image.width(), image.height());
    std::string out = header;
    // Copies row by row because QImage pads its rows to multiples of four bytes, while PGM has no
    // padding: a width of 790 takes 792 bytes in memory.
    for (int y = 0; y < image.height(); ++y)
        out.append(reinterpret_cast<const char*>(image.constScanLine(y)),
                   static_cast<std::size_t>(image.width()));
    return out;
}

QJsonArray toJson(const std::vector<std::string>& v) {
    QJsonArray a;
    for (const auto& s : v) a.append(QString::fromStdString(s));
    return a;
}

// A missing key or a value that is no array gives an empty list.
std::vector<std::string> fromJson(const QJsonValue& v) {
    std::vector<std::string> out;
    for (const QJsonValue x : v.toArray()) out.push_back(x.toString().toStdString());
    return out;
}

}  // namespace

// The position of a style goes into the seeds of its pictures. A new style belongs at the end,
// since inserting or reordering would change existing pictures.
const std::vector<std::string>& ocrSetStyles() {
    static const std::vector<std::string> s = {"clean",    "red",    "photo", "small", "rotated",
                                               "outlined", "italic", "tight", "lowq",  "strip"};
    return s;
}

// Returns an empty list on failure, with the reason in error, which may be null. Pictures written
// before the failure stay on disk.
std::vector<OcrSetImage> generateOcrSet(const OcrSetOptions& options, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    const auto fonts = loadFonts(error);
    if (!fonts) return {};
    const std::filesystem::path wordFile =
        options.words.empty()
            ? std::filesystem::path(WORDGUARD_SOURCE_DIR) / "data/official-general.json"
            : options.words;
    const std::vector<QString> words = loadWords(wordFile, error);
    if (words.empty()) return {};
    std::error_code ec;
    // A failure is not reported here; it shows when the first file cannot be written.
    std::filesystem::create_directories(options.out, ec);

    QtImageCodec codec;
    std::vector<OcrSetImage> images;
    QJsonArray manifest;
    int index = 0;
    for (std::size_t styleIndex = 0; styleIndex < ocrSetStyles().size(); ++styleIndex) {
        const std::string& style = ocrSetStyles()[styleIndex];
        const int count = style == "strip" ? options.strips : options.perStyle;
        // Style position 2 and k = 5 give the number 2005 for the seed. These numbers stay
        // distinct as long as a style has no more than 1000 pictures.
        for (int k = 0; k < count; ++k) {
            // Counts across all styles, so a file's number depends on the counts of earlier styles
            // although its picture does not.
            ++index;
            // Each picture from a seed of its own: the same picture whatever
            // the counts of the others.
            Chance chance(splitmix(options.seed ^
                                   splitmix(styleIndex * 1000 + static_cast<std::uint64_t>(k))));
            int noise = 0;
            Picture pic = planPicture(chance, *fonts, words, style, &noise);
            const QImage image = paintPicture(chance, pic, noise);
            // Compressed first at the seller's quality and then again by toGreyJpeg, so the grey
            // JPEG carries the losses of the first step as well.
            const std::string seller = jpegOf(image, pic.quality);
            const auto grey = codec.toGreyJpeg(seller);
            if (!grey || grey->empty()) {
                *error = "toGreyJpeg failed for a " + style + " picture";
                return {};
            }
            char name[64];
            std::snprintf(name, sizeof name, "%03d-%s", index, style.c_str());
            OcrSetImage item;
            item.file = std::string(name) + ".jpg";
            item.style = style;
            item.width = pic.width;
            item.height = pic.height;
            item.sellerQuality = pic.quality;
            for (const auto& w : pic.planted) item.planted.push_back(w.toStdString());
            // The texts are taken after layout, which may have replaced some, and in drawing
            // order, as scoreResult joins them into one truth for an order-sensitive comparison.
            for (const auto& s : pic.sections)
                for (const auto& l : s.lines) item.lines.push_back(l.text.toStdString());
            if (!writeFile(options.out / item.file, *grey) ||
                (options.pgm &&
                 !writeFile(options.out / (std::string(name) + ".pgm"), pgmOf(*grey)))) {
                *error = "cannot write into " + options.out.string();
                return {};
            }
            // The keys and value types must match what readOcrSetManifest looks up.
            QJsonObject o;
            o[u"file"_s] = QString::fromStdString(item.file);
            o[u"style"_s] = QString::fromStdString(style);
            o[u"width"_s] = item.width;
            o[u"height"_s] = item.height;
            o[u"planted"_s] = toJson(item.planted);
            o[u"lines"_s] = toJson(item.lines);
            o[u"sellerQuality"_s] = item.sellerQuality;
            manifest.append(o);
            images.push_back(std::move(item));
        }
    }
    // Written last, so a manifest from this run lists only pictures whose files were written.
    if (!writeFile(options.out / "manifest.json",
                   QJsonDocument(manifest).toJson(QJsonDocument::Indented).toStdString())) {
        *error = "cannot write the manifest into " + options.out.string();
        return {};
    }
    return images;
}

// Reads back what generateOcrSet recorded without opening the pictures. An empty list with a
// reason in error means the manifest could not be used.
std::vector<OcrSetImage> readOcrSetManifest(const std::filesystem::path& dir, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    QFile f(QString::fromStdString((dir / "manifest.json").string()));
    if (!f.open(QIODevice::ReadOnly)) {
        *error = "no manifest.json in " + dir.string();
        return {};
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &parseError);
    // A syntax error leaves a null document, which is no array either, so this check catches both
    // broken JSON and a wrong top level.
    if (!doc.isArray()) {
        *error = "manifest.json is not an array: " + parseError.errorString().toStdString();
        return {};
    }
    std::vector<OcrSetImage> images;
    for (const QJsonValue v : doc.array()) {
        // Missing or mistyped fields do not reject the entry; they become empty strings, empty
        // lists or 0.
        const QJsonObject o = v.toObject();
        OcrSetImage item;
        item.file = o[u"file"_s].toString().toStdString();
        item.style = o[u"style"_s].toString().toStdString();
        item.width = o[u"width"_s].toInt();
        item.height = o[u"height"_s].toInt();
        item.planted = fromJson(o[u"planted"_s]);
        item.lines = fromJson(o[u"lines"_s]);
        item.sellerQuality = o[u"sellerQuality"_s].toInt();
        images.push_back(std::move(item));
    }
    return images;
}

struct OcrSetApplication::Impl {
    // The comma expression sets the variable before the application is built, because Qt chooses
    // its platform in the constructor; "offscreen" needs no display. It still yields argc itself,
    // which QGuiApplication keeps by reference, so the caller's argc and argv must outlive this
    // object.
    Impl(int& argc, char** argv) : app((qputenv("QT_QPA_PLATFORM", "offscreen"), argc), argv) {}
    QGuiApplication app;
};

OcrSetApplication::OcrSetApplication(int& argc, char** argv)
    : impl_(std::make_unique<Impl>(argc, argv)) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the type is complete
// only in this file.
OcrSetApplication::~OcrSetApplication() = default;

}  // namespace wg::bench
