// wordguard-demo-images [--out DIR] [--only NAME]...
//
// Draws the styled pictures of the demo products 4 and later into DIR
// (default: the source tree's service/demo/), as real shops style them:
// white type on a red banner, type over a coloured photo-like background,
// large bold outlined type, a price tag. Everything is fixed (no random
// draws), so the same fonts give the same files:
//
//   build/bin/wordguard-demo-images            # rewrites service/demo/<name>.png
//
// The pictures of products 1-3 were drawn earlier and are not redrawn here.
// Fonts: Noto Sans CJK (Debian: fonts-noto-cjk).

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#ifndef WORDGUARD_DEMO_IMAGES_DIR
#define WORDGUARD_DEMO_IMAGES_DIR "."
#endif

namespace {

using namespace Qt::Literals::StringLiterals;

constexpr int kWidth = 480;  // the pages show every picture at 2:1
constexpr int kHeight = 240;

enum class Style {
    Plain,      // dark type on a light card
    RedBanner,  // white type on a red-orange banner, a yellow second line
    Photo,      // white type with a soft shadow over a coloured gradient with blurred shapes
    Outlined,   // large bold white type with a thick dark outline
    PriceTag,   // the word above a red hang tag holding the price
};

struct DemoImage {
    const char* name;
    Style style;
    int hue;  // of the background (HSV degrees)
    QString headline;
    QString second;  // a smaller line below, or empty; for a price tag, the price
};

// One picture per line; the headline holds the planted word (none for the
// clean product's pictures, product 10; product 11's picture holds two, one
// a line).
const std::vector<DemoImage>& demoImages() {
    static const std::vector<DemoImage> images = {
        // 4: face mask
        {"mianmo-qiban", Style::RedBanner, 2, u"祛斑焕亮精华面膜"_s, u"限时买二送一"_s},
        {"mianmo-kangshuai", Style::Photo, 320, u"抗衰老水光面膜"_s, u"水润透亮 一片见真章"_s},
        {"mianmo-yaozhuang", Style::Outlined, 200, u"药妆级修护"_s, {}},
        {"mianmo-jiage", Style::PriceTag, 0, u"零添加配方"_s, u"¥89"_s},
        {"mianmo-meibai", Style::Plain, 340, u"美白淡斑紧致款"_s, {}},
        // 5: wireless earbuds
        {"erji-shoufa", Style::Photo, 225, u"全球首发"_s, u"主动降噪 40小时续航"_s},
        {"erji-xiaoliang", Style::RedBanner, 8, u"全网销量第一"_s, u"双十二 限时直降"_s},
        {"erji-wudi", Style::Outlined, 260, u"音质无敌"_s, {}},
        {"erji-jiage", Style::PriceTag, 0, u"限时秒杀价"_s, u"¥199"_s},
        {"erji-yongjiu", Style::Plain, 210, u"永久保修"_s, {}},
        // 6: children's milk powder
        {"naifen-tuijian", Style::RedBanner, 14, u"院士推荐"_s, u"科学配比 营养均衡"_s},
        {"naifen-zenggao", Style::Photo, 30, u"喝出增高力"_s, u"钙铁锌 一罐搞定"_s},
        {"naifen-guoji", Style::Outlined, 120, u"国际级奶源"_s, {}},
        {"naifen-jiage", Style::PriceTag, 0, u"亏本价"_s, u"¥268"_s},
        {"naifen-tegong", Style::Plain, 45, u"特供奶源"_s, {}},
        // 7: running shoes
        {"xie-xiaoguan", Style::RedBanner, 0, u"年度销冠"_s, u"跑者都在穿"_s},
        {"xie-lingxian", Style::Photo, 190, u"缓震科技 国内领先"_s, u"全掌气垫 轻盈回弹"_s},
        {"xie-dianfeng", Style::Outlined, 20, u"巅峰性能"_s, {}},
        {"xie-jiage", Style::PriceTag, 0, u"白菜价"_s, u"¥399"_s},
        {"xie-wangzhe", Style::Plain, 160, u"跑鞋王者"_s, {}},
        // 8: nut gift box
        {"jianguo-guoli", Style::RedBanner, 356, u"国礼品质"_s, u"年货节 满199减30"_s},
        {"jianguo-fengqiang", Style::Photo, 28, u"万人疯抢年货礼盒"_s, u"新鲜烘焙 颗颗饱满"_s},
        {"jianguo-jipin", Style::Outlined, 35, u"极品坚果"_s, {}},
        {"jianguo-jiage", Style::PriceTag, 0, u"跳楼价"_s, u"¥129"_s},
        {"jianguo-guoyan", Style::Plain, 0, u"国宴同款坚果礼盒"_s, {}},
        // 9: rice cooker
        {"fanbao-shijieji", Style::RedBanner, 10, u"世界级工艺"_s, u"IH 立体加热"_s},
        {"fanbao-jizhi", Style::Photo, 270, u"极致米饭口感"_s, u"铁釜内胆 颗颗分明"_s},
        {"fanbao-shouchuang", Style::Outlined, 300, u"首创球釜"_s, {}},
        {"fanbao-jiage", Style::PriceTag, 0, u"出厂价"_s, u"¥499"_s},
        {"fanbao-quanneng", Style::Plain, 100, u"全能烹饪"_s, {}},
        // 10: mugs, clean
        {"beizi-shouhui", Style::RedBanner, 6, u"手绘釉下彩"_s, u"两只装 包邮"_s},
        {"beizi-xijie", Style::Photo, 170, u"细节展示"_s, u"手工打磨 杯口圆润"_s},
        {"beizi-jiage", Style::PriceTag, 0, u"陶瓷对杯套装"_s, u"¥49"_s},
        // 11: honey, its words disguised: traditional characters and a digit for
        // 一, which PP-OCR reads as they are written
        {"fengmi-guojiaji", Style::RedBanner, 30, u"國家級百花蜜"_s, u"全網銷量第1"_s},
    };
    return images;
}

QString loadFonts() {
    QString family;
    for (const char* name : {"NotoSansCJK-Regular.ttc", "NotoSansCJK-Bold.ttc"}) {
        const QString path = u"/usr/share/fonts/opentype/noto/"_s + QString::fromUtf8(name);
        const int id = QFontDatabase::addApplicationFont(path);
        if (id < 0) return {};
        for (const QString& f : QFontDatabase::applicationFontFamilies(id))
            if (f == u"Noto Sans CJK SC"_s) family = f;
    }
    return family;
}

QFont font(const QString& family, int px, bool bold) {
    QFont f(family);
    f.setPixelSize(px);
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// The largest size up to `px` at which `text` fits `width`.
QFont fitted(const QString& family, const QString& text, int px, bool bold, double width) {
    QFont f = font(family, px, bold);
    while (px > 12 && QFontMetricsF(f).horizontalAdvance(text) > width)
        f = font(family, --px, bold);
    return f;
}

// `text` as a path whose baseline is centred on `centreX` at `baseline`.
QPainterPath textPath(const QFont& f, const QString& text, double centreX, double baseline) {
    QPainterPath path;
    const double advance = QFontMetricsF(f).horizontalAdvance(text);
    path.addText(QPointF(centreX - advance / 2, baseline), f, text);
    return path;
}

// Baselines of a headline and a second line, the pair centred in `area`.
std::pair<double, double> baselines(const QFont& head, const QFont* second, const QRectF& area,
                                    double gap) {
    const QFontMetricsF h(head);
    double block = h.ascent() + h.descent();
    if (second) block += gap + QFontMetricsF(*second).ascent() + QFontMetricsF(*second).descent();
    const double top = area.top() + (area.height() - block) / 2;
    const double first = top + h.ascent();
    const double next =
        second ? first + h.descent() + gap + QFontMetricsF(*second).ascent() : first;
    return {first, next};
}

void drawPlain(QPainter& p, const QString& family, const DemoImage& d) {
    p.fillRect(QRectF(0, 0, kWidth, kHeight), QColor::fromHsv(d.hue, 18, 250));
    p.fillRect(QRectF(0, kHeight - 14, kWidth, 14), QColor::fromHsv(d.hue, 150, 190));
    const QFont head = fitted(family, d.headline, 64, true, kWidth - 80);
    const auto [y, unused] = baselines(head, nullptr, QRectF(0, 0, kWidth, kHeight - 14), 0);
    (void)unused;
    p.fillPath(textPath(head, d.headline, kWidth / 2.0, y), QColor(40, 40, 40));
}

void drawRedBanner(QPainter& p, const QString& family, const DemoImage& d) {
    QLinearGradient g(0, 0, kWidth, kHeight);
    g.setColorAt(0, QColor::fromHsv(d.hue, 235, 235));
    g.setColorAt(1, QColor::fromHsv((d.hue + 8) % 360, 245, 190));
    p.fillRect(QRectF(0, 0, kWidth, kHeight), g);
    QRadialGradient burst(QPointF(kWidth * 0.78, kHeight * 0.2), 220);
    burst.setColorAt(0, QColor(255, 220, 120, 90));
    burst.setColorAt(1, QColor(255, 220, 120, 0));
    p.fillRect(QRectF(0, 0, kWidth, kHeight), burst);
    // A thin gold frame, as on promotion banners.
    p.setPen(QPen(QColor(255, 214, 102), 4));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(10, 10, kWidth - 20, kHeight - 20));
    const QFont head = fitted(family, d.headline, 66, true, kWidth - 70);
    const QFont second = fitted(family, d.second, 30, true, kWidth - 90);
    const auto [y1, y2] = baselines(head, &second, QRectF(0, 0, kWidth, kHeight), 14);
    p.fillPath(textPath(head, d.headline, kWidth / 2.0, y1), Qt::white);
    p.fillPath(textPath(second, d.second, kWidth / 2.0, y2), QColor(255, 232, 140));
}

void drawPhoto(QPainter& p, const QString& family, const DemoImage& d) {
    QLinearGradient g(0, 0, kWidth, kHeight);
    g.setColorAt(0, QColor::fromHsv(d.hue, 170, 150));
    g.setColorAt(0.55, QColor::fromHsv((d.hue + 40) % 360, 140, 110));
    g.setColorAt(1, QColor::fromHsv((d.hue + 330) % 360, 190, 70));
    p.fillRect(QRectF(0, 0, kWidth, kHeight), g);
    // Blurred lights and a product-like bottle shape behind the copy.
    p.setPen(Qt::NoPen);
    const struct {
        double x, y, r;
        int dh, alpha;
    } blobs[] = {{60, 40, 120, 20, 150},
                 {400, 190, 150, 60, 130},
                 {250, 20, 90, 180, 90},
                 {420, 50, 70, 90, 120},
                 {90, 210, 110, 300, 110}};
    for (const auto& b : blobs) {
        QColor c = QColor::fromHsv((d.hue + b.dh) % 360, 120, 230, b.alpha);
        QRadialGradient rg(QPointF(b.x, b.y), b.r);
        rg.setColorAt(0, c);
        c.setAlpha(0);
        rg.setColorAt(1, c);
        p.setBrush(rg);
        p.drawEllipse(QPointF(b.x, b.y), b.r, b.r);
    }
    QLinearGradient bottle(400, 0, 460, 0);
    bottle.setColorAt(0, QColor::fromHsv(d.hue, 90, 120, 170));
    bottle.setColorAt(0.4, QColor::fromHsv(d.hue, 30, 240, 170));
    bottle.setColorAt(1, QColor::fromHsv(d.hue, 90, 100, 170));
    p.setBrush(bottle);
    p.drawRoundedRect(QRectF(405, 70, 56, 150), 14, 14);
    // A dark veil behind the copy keeps it readable, as designers do.
    QLinearGradient veil(0, 0, 0, kHeight);
    veil.setColorAt(0, QColor(0, 0, 0, 40));
    veil.setColorAt(0.5, QColor(0, 0, 0, 90));
    veil.setColorAt(1, QColor(0, 0, 0, 40));
    p.fillRect(QRectF(0, 0, kWidth, kHeight), veil);

    const QFont head = fitted(family, d.headline, 60, true, kWidth - 90);
    const QFont second = fitted(family, d.second, 28, false, kWidth - 110);
    const auto [y1, y2] = baselines(head, &second, QRectF(0, 0, kWidth, kHeight), 16);
    const QPainterPath h = textPath(head, d.headline, kWidth / 2.0, y1);
    const QPainterPath s = textPath(second, d.second, kWidth / 2.0, y2);
    p.fillPath(h.translated(3, 3), QColor(0, 0, 0, 140));
    p.fillPath(s.translated(2, 2), QColor(0, 0, 0, 140));
    p.fillPath(h, Qt::white);
    p.fillPath(s, QColor(245, 245, 245));
}

void drawOutlined(QPainter& p, const QString& family, const DemoImage& d) {
    QLinearGradient g(0, 0, 0, kHeight);
    g.setColorAt(0, QColor::fromHsv(d.hue, 110, 200));
    g.setColorAt(1, QColor::fromHsv((d.hue + 20) % 360, 150, 150));
    p.fillRect(QRectF(0, 0, kWidth, kHeight), g);
    // Diagonal stripes, the usual busy backdrop of such headings.
    p.setPen(QPen(QColor(255, 255, 255, 40), 18));
    for (int x = -kHeight; x < kWidth; x += 60)
        p.drawLine(QPointF(x, kHeight), QPointF(x + kHeight, 0));
    const QFont head = fitted(family, d.headline, 84, true, kWidth - 60);
    const auto [y, unused] = baselines(head, nullptr, QRectF(0, 0, kWidth, kHeight), 0);
    (void)unused;
    const QPainterPath path = textPath(head, d.headline, kWidth / 2.0, y);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(20, 20, 40), 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path.translated(3, 4));  // a drop under the outline
    p.drawPath(path);
    p.fillPath(path, QColor(255, 255, 255));
}

void drawPriceTag(QPainter& p, const QString& family, const DemoImage& d) {
    p.fillRect(QRectF(0, 0, kWidth, kHeight), QColor(255, 247, 230));
    const QFont word = fitted(family, d.headline, 62, true, kWidth - 80);
    const QFontMetricsF wm(word);
    const double wordBaseline = 24 + wm.ascent();
    p.fillPath(textPath(word, d.headline, kWidth / 2.0, wordBaseline), QColor(200, 20, 30));

    // A hang tag: a red card with a cut corner and a punched hole, the price inside.
    const QFont price = font(family, 58, true);
    const double priceWidth = QFontMetricsF(price).horizontalAdvance(d.second);
    const double tagWidth = priceWidth + 90;
    const QRectF tag(kWidth / 2.0 - tagWidth / 2, wordBaseline + wm.descent() + 14, tagWidth, 86);
    QPainterPath shape;
    shape.moveTo(tag.left() + 30, tag.top());
    shape.lineTo(tag.right() - 8, tag.top());
    shape.quadTo(tag.right(), tag.top(), tag.right(), tag.top() + 8);
    shape.lineTo(tag.right(), tag.bottom() - 8);
    shape.quadTo(tag.right(), tag.bottom(), tag.right() - 8, tag.bottom());
    shape.lineTo(tag.left() + 30, tag.bottom());
    shape.lineTo(tag.left(), tag.center().y());
    shape.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(QPointF(tag.left() + 22, tag.center().y()), 7, 7);
    p.fillPath(shape.subtracted(hole), QColor(215, 25, 35));
    const QFontMetricsF pm(price);
    const double priceBaseline = tag.center().y() + (pm.ascent() - pm.descent()) / 2;
    p.fillPath(textPath(price, d.second, tag.center().x() + 14, priceBaseline), Qt::white);
}

QImage draw(const QString& family, const DemoImage& d) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    switch (d.style) {
        case Style::Plain:
            drawPlain(p, family, d);
            break;
        case Style::RedBanner:
            drawRedBanner(p, family, d);
            break;
        case Style::Photo:
            drawPhoto(p, family, d);
            break;
        case Style::Outlined:
            drawOutlined(p, family, d);
            break;
        case Style::PriceTag:
            drawPriceTag(p, family, d);
            break;
    }
    return image;
}

int usage() {
    std::fprintf(stderr, "usage: wordguard-demo-images [--out DIR] [--only NAME]...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path out = WORDGUARD_DEMO_IMAGES_DIR;
    std::set<std::string> only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--out" || a == "--only") && i + 1 < argc) {
            (a == "--out" ? (void)(out = argv[++i]) : (void)only.insert(argv[++i]));
        } else {
            return usage();
        }
    }
    // Offscreen, so it runs without a display and renders alike everywhere.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString family = loadFonts();
    if (family.isEmpty()) {
        std::fprintf(
            stderr,
            "wordguard-demo-images: no Noto Sans CJK SC in /usr/share/fonts/opentype/noto/ "
            "(Debian: fonts-noto-cjk)\n");
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    int written = 0;
    for (const DemoImage& d : demoImages()) {
        if (!only.empty() && !only.count(d.name)) continue;
        const std::filesystem::path file = out / (std::string(d.name) + ".png");
        if (!draw(family, d).save(QString::fromStdString(file.string()), "PNG")) {
            std::fprintf(stderr, "wordguard-demo-images: cannot write %s\n", file.c_str());
            return 1;
        }
        ++written;
    }
    std::printf("wrote %d pictures to %s\n", written, out.c_str());
    return 0;
}
