/*
 * Turns a JSON scene, a set of products and how they are arranged, into a Shot, and writes such a
 * Shot back as JSON. readSceneFile gets the bytes, readSceneText settles how picture names resolve
 * against a folder, and readScene checks the JSON, has productOf build one Shot for each product
 * and tries the arrangement before it replaces the caller's Shot. settleScene works on a Shot that
 * already has its products: it refuses settings that belong to a single product and clears the
 * leftovers. Errors gain their context on the way out, from the key to the product to the scene's
 * name.
 */
#include "SceneFile.h"

#include "Files.h"
#include "ShotSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <variant>

namespace engine {
namespace {

// The keys a scene's product may have: those of a manifest line that say what the product is
// and shows, and its size and place.
constexpr std::string_view kProductKeys[] = {
    "main",   "side",         "back",        "cover",        "trim-size",
    "bleed",  "spine-width",  "page-count",  "paper",        "pdf-page",
    "shape",  "box",          "spine-fit",   "spine",        "wall",
    "pages",  "radius",       "corner",      "dimensions",   "place",
    "finish", "finish-front", "finish-back", "finish-spine", "finish-walls"};

// Used by productOf to tell a misplaced key from an unknown one, so that "gap" inside a product is
// answered with where it belongs. A new scene key needs a branch in readScene as well as a place
// here.
constexpr std::string_view kSceneKeys[] = {"products", "arrangement", "gap",    "angle",
                                           "order",    "offset",      "facing", "case"};

template <std::size_t N> bool oneOf(const std::string_view (&keys)[N], std::string_view key) {
    for (const std::string_view k : keys)
        if (k == key) return true;
    return false;
}

// The keys whose text is a file name: productOf refuses an empty one and passes the rest through
// its picture callback.
bool isPicture(std::string_view key) {
    return key == "main" || key == "side" || key == "back" || key == "cover";
}

std::string inQuotes(std::string_view key) {
    return '"' + std::string(key) + '"';
}

// Both ends of the range are allowed. The test is written as a negation so that a NaN, which fails
// every comparison, is refused too.
double numberOf(const QJsonValue& value, const std::string& label, double lo, double hi) {
    if (!value.isDouble()) throw SettingError(label + " must be a number");
    const double v = value.toDouble();
    if (!(v >= lo && v <= hi)) {
        throw SettingError(label + " must lie between " + jsonNumberText(lo) + " and " +
                           jsonNumberText(hi) + ", not " + jsonNumberText(v));
    }
    return v;
}

std::string textOf(const QJsonValue& value, const std::string& label) {
    if (!value.isString()) throw SettingError(label + " must be a string");
    return value.toString().toStdString();
}

// Keys left out keep the values a new OwnPlace starts with, so an empty object is accepted. An
// unknown key is an error rather than ignored, which catches a misspelt "turn".
scene::OwnPlace placeOf(const QJsonValue& value, const std::string& label) {
    if (!value.isObject())
        throw SettingError(label + " must be an object of \"x\", \"z\", \"up\" and \"turn\"");
    scene::OwnPlace place;
    const QJsonObject o = value.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        const std::string key = it.key().toStdString();
        const std::string inner = label + " " + inQuotes(key);
        // A kilometre each way: a set larger than that is not a product shot.
        if (key == "x") {
            place.x = numberOf(it.value(), inner, -1e6, 1e6);
        } else if (key == "z") {
            place.z = numberOf(it.value(), inner, -1e6, 1e6);
        } else if (key == "up") {
            place.up = numberOf(it.value(), inner, 0, 1e6);
        } else if (key == "turn") {
            place.turn = numberOf(it.value(), inner, -360, 360);
        } else {
            throw SettingError(label + ": unknown key " + inQuotes(key) +
                               "; a place has \"x\", \"z\", \"up\" and \"turn\"");
        }
    }
    return place;
}

// Builds one product from its JSON object. Each key is checked against kProductKeys, turned into
// text and handed to setShotSetting, except "dimensions" and "place", which are parsed here. Rules
// that involve several keys wait until after the loop, when all of them have been seen. The label,
// such as product 2, starts the messages written here.
Shot productOf(
    const QJsonObject& object, const std::string& label,
    const std::function<std::string(const std::string& name, const std::string& label)>& picture) {
    Shot p;
    // A product of a scene is a real product: its spine on its spine wall, its corners square.
    p.product.spineFit = scene::SpineFit::Wall;
    p.radius = 0;
    std::vector<std::string> given;
    for (const auto& it : settingsInOrder(object)) {
        const std::string key = it.key().toStdString();
        // Collected for settleCover and for the "box" check below, which need to know what was
        // written and not just the values that resulted.
        given.push_back(key);
        if (!oneOf(kProductKeys, key)) {
            throw SettingError(label + ": unknown key " + inQuotes(key) +
                               (oneOf(kSceneKeys, key) ? "; it belongs to the scene, beside "
                                                         "\"products\""
                                                       : ""));
        }
        const std::string named = label + " " + inQuotes(key);
        if (key == "dimensions") {
            p.dimensions = parseDimensions(named, textOf(it.value(), named));
            continue;
        }
        if (key == "place") {
            p.place = placeOf(it.value(), named);
            continue;
        }
        // A product's own finish, all its face groups or one: the look that lights the scene
        // answers for whether a finish can show (settleLook).
        if (key == "finish" || key.starts_with("finish-")) {
            const std::string text = textOf(it.value(), named);
            if (key == "finish") {
                // One "finish" sets all four groups. The label stays that of the key the user
                // wrote, so an error speaks of "finish" and not of a group that is not in the
                // file.
                for (const char* group :
                     {"finish-front", "finish-back", "finish-spine", "finish-walls"})
                    setShotSetting(p, group, text, named);
            } else {
                setShotSetting(p, key, text, named);
            }
            // Takes back the key pushed at the top of this round, so settleCover is not told of
            // finishes.
            given.pop_back();
            continue;
        }
        std::string text;
        if (isTextSetting(key)) {
            text = textOf(it.value(), named);
            if (isPicture(key)) {
                // A JSON string can carry an escaped NUL, at which a C file call would end the
                // name and so open a different file.
                if (text.find('\0') != std::string::npos)
                    throw SettingError(named + " holds a NUL character");
                if (text.empty())
                    throw SettingError(named +
                                       " needs a file name; leave it out for the default picture");
                // The callback's answer replaces the name as written; with readSceneText that is
                // the name joined to the scene's folder. It may throw, which ends the reading of
                // the whole scene.
                text = picture(text, named);
            }
        } else {
            if (!it.value().isDouble()) throw SettingError(named + " must be a number");
            // Numbers become text because setShotSetting takes its values in that form, whatever
            // their JSON type was.
            text = jsonNumberText(it.value().toDouble());
        }
        setShotSetting(p, key, text, named);
    }
    // Must follow the loop, as it is given the complete list of keys. The function passed in
    // spells a key the way this product's other messages do.
    settleCover(p, given, [&label](std::string_view key) { return label + " " + inQuotes(key); });
    // A "box" that takes its proportions from the pictures is left to the next check, whose
    // message names "auto".
    if (p.dimensions && given.end() != std::find(given.begin(), given.end(), "box") &&
        !p.proportions.fromPictures) {
        throw SettingError(label + ": \"box\" and \"dimensions\" both give its size; leave "
                                   "one out");
    }
    if (p.proportions.fromPictures && p.dimensions) {
        throw SettingError(label + ": \"box\": \"auto\" and \"dimensions\" both give its size; "
                                   "leave one out");
    }
    if (p.coverPicture && p.dimensions) {
        throw SettingError(label + ": a \"cover\" gives its size from its trim and spine; leave "
                                   "\"dimensions\" out");
    }
    return p;
}

} // namespace

// Does nothing for a shot without products. Otherwise the keys the user gave are checked first,
// and only then are the shot's own product settings put back to neutral values, so a refused shot
// is left unchanged. The spell function words each key the way its caller's users write it.
void settleScene(Shot& shot, const std::vector<std::string>& keysGiven, const Spelling& spell) {
    if (shot.products.empty()) return;
    for (const std::string& key : keysGiven) {
        if (key != "dimensions" && key != "place" && oneOf(kProductKeys, key)) {
            throw SettingError(spell("scene") + " gives the products; " + spell(key) +
                               " belongs to a product in it");
        }
    }
    // These two are not in kProductKeys, so the loop above lets them through and they need a check
    // and a message of their own.
    for (const std::string_view key : {"foil", "spot-gloss"}) {
        if (std::find(keysGiven.begin(), keysGiven.end(), key) != keysGiven.end()) {
            throw SettingError(spell(key) + " goes with one product, not with " + spell("scene") +
                               ": a scene's products take no spot finish");
        }
    }
    // What the defaults said of the shot's own product has no product to go to.
    shot.foilMask.reset();
    shot.spotGlossMask.reset();
    shot.mainPicture.reset();
    shot.sidePicture.reset();
    shot.backPicture.reset();
    shot.coverPicture.reset();
    shot.coverLayout = {};
    shot.coverPaper = image::Paper::White;
    shot.coverLabels = {};
    shot.proportions = {};
    shot.product = {};
    shot.pdfPage = 1;
}

// Reads the unit from the end of the text, then three numbers parted by x or X, and returns
// millimetres. For 6x9x0.9in the unit is 25.4, which gives 152.4 by 228.6 by 22.86 mm. One unit
// holds for all three sides, and a text without a unit is refused.
scene::Size3 parseDimensions(const std::string& label, const std::string& text) {
    const auto fail = [&] {
        return SettingError(label +
                            " needs WxHxD and a unit (in, mm or cm), for example 6x9x0.9in or "
                            "135x190x14mm, not \"" +
                            text + "\"");
    };
    std::string_view t = text;
    double unit = 0;
    for (const auto& [suffix, mm] :
         {std::pair<std::string_view, double>{"in", 25.4}, {"mm", 1.0}, {"cm", 10.0}}) {
        // The strict comparison of lengths means that a bare "mm" matches nothing: the unit stays
        // 0 and the text is refused below.
        if (t.size() > suffix.size() && t.substr(t.size() - suffix.size()) == suffix) {
            unit = mm;
            t.remove_suffix(suffix.size());
            break;
        }
    }
    if (unit == 0) throw fail();
    double v[3];
    for (int i = 0; i < 3; ++i) {
        // The first two numbers end at the next x, the third at the end of the text. From 6x9x0.9
        // the rounds see 6, then 9, then 0.9.
        const std::size_t x = i < 2 ? t.find_first_of("xX") : t.size();
        if (x == std::string_view::npos) throw fail();
        const auto [end, ec] = std::from_chars(t.data(), t.data() + x, v[i]);
        // The number must fill its whole part: in 6x9x1x2in the third part is 1x2, where parsing
        // stops at the x, so it fails. Spaces and a leading plus fail as well. The finite test is
        // needed because from_chars also reads "inf" and "nan".
        if (ec != std::errc() || end != t.data() + x || !std::isfinite(v[i])) throw fail();
        // Zero and negative sides are well formed, so they get a message of their own instead of
        // the one about the format.
        if (!(v[i] > 0)) {
            throw SettingError(label + ": every side must be more than 0, not \"" + text + "\"");
        }
        t.remove_prefix(i < 2 ? x + 1 : x);
    }
    const scene::Size3 size{v[0] * unit, v[1] * unit, v[2] * unit};
    // Checked after conversion, so the limits mean the same in each unit: 0.001in is 0.0254 mm and
    // is refused, while 0.001cm fails likewise at 0.01 mm.
    for (const double mm : {size.width, size.height, size.depth}) {
        // Between a sheet of paper and a building: anything else is a slip of the keyboard.
        if (mm < 0.05 || mm > 100000) {
            throw SettingError(label + ": \"" + text +
                               "\" is not a product's size; each side lies between 0.05 mm "
                               "and 100 m");
        }
    }
    try {
        // Each side may be in range and the three still not go together; the error is thrown again
        // with the label in front.
        checkProportions(size.width, size.height, size.depth);
    } catch (const ShotError& e) {
        throw SettingError(label + ": " + e.what());
    }
    return size;
}

// Works on a copy and assigns it to shot as the last step, so a scene that fails anywhere leaves
// the caller's shot as it was. There are two stages, the JSON text and then its meaning, and a
// SettingError from either is given the scene's name in front.
void readScene(
    const QByteArray& json, const std::string& where, Shot& shot,
    const std::function<std::string(const std::string& name, const std::string& label)>& picture) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    try {
        // Any other parse error skips this check and is reported below with its offset. An illegal
        // number is let in so that checkJsonText can name the place where it stands before the
        // general message is reached.
        if (error.error == QJsonParseError::IllegalNumber ||
            error.error == QJsonParseError::NoError) {
            // Numbers no double holds and keys given twice, named where they stand, as every
            // other fault of a product is.
            checkJsonText(std::string_view(json.constData(), std::size_t(json.size())), true,
                          [](const JsonPath& path) {
                              std::string named;
                              for (std::size_t i = 0; i < path.size(); ++i) {
                                  const JsonStep& step = path[i];
                                  if (!named.empty()) named += ' ';
                                  // The product's number replaces the "products" already written,
                                  // so the path products, place 2, "radius" reads: product 2
                                  // "radius". Elsewhere a step with a place reads as an item and
                                  // one without as its key in quotes.
                                  if (i == 1 && step.place && path[0].key == "products") {
                                      named = "product " + std::to_string(step.place);
                                  } else {
                                      named += step.place ? "item " + std::to_string(step.place)
                                                          : inQuotes(step.key);
                                  }
                              }
                              return named.empty() ? std::string("a value") : named;
                          });
        }
        if (error.error != QJsonParseError::NoError) {
            throw SettingError("not valid JSON: " + error.errorString().toStdString() +
                               " at offset " + std::to_string(error.offset));
        }
        if (!doc.isObject()) throw SettingError("a scene must be a JSON object");
    } catch (const SettingError& e) {
        throw SettingError(where + ": " + e.what());
    }

    const QJsonObject object = doc.object();
    // The copy keeps settings that do not belong to a scene. Those that do are cleared, so nothing
    // of an earlier scene shows through where this one is silent.
    Shot laid = shot;
    laid.products.clear();
    laid.sceneFile.reset();
    laid.arrangement = {};
    laid.caseColour.reset();
    const auto at = [&where](const std::string& what) { return where + ": " + what; };
    try {
        for (auto it = object.begin(); it != object.end(); ++it) {
            const std::string key = it.key().toStdString();
            const QJsonValue value = it.value();
            const std::string label = inQuotes(key);
            if (key == "products") {
                if (!value.isArray()) throw SettingError("\"products\" must be a list of objects");
                const QJsonArray list = value.toArray();
                // Checked before any product is read, so an overlong list is refused without a
                // picture being looked for.
                if (list.isEmpty() || list.size() > kMostSceneProducts) {
                    throw SettingError("\"products\" must hold 1 to " +
                                       std::to_string(kMostSceneProducts) + " products, not " +
                                       std::to_string(list.size()));
                }
                for (qsizetype i = 0; i < list.size(); ++i) {
                    // Numbered from 1, as in the messages of the JSON check above.
                    const std::string name = "product " + std::to_string(i + 1);
                    if (!list[i].isObject()) throw SettingError(name + " must be a JSON object");
                    laid.products.push_back(productOf(list[i].toObject(), name, picture));
                }
            } else if (key == "arrangement") {
                const auto layout = scene::parseLayout(textOf(value, label));
                if (!layout) {
                    throw SettingError(
                        "\"arrangement\" must be row, fan, stack, slipcase or leaning, not \"" +
                        value.toString().toStdString() + "\"");
                }
                laid.arrangement.layout = *layout;
            } else if (key == "gap") {
                laid.arrangement.gap = numberOf(value, label, 0, 10000);
            } else if (key == "offset") {
                laid.arrangement.offset = numberOf(value, label, -10000, 10000);
            } else if (key == "angle") {
                laid.arrangement.angle = numberOf(value, label, -90, 90);
            } else if (key == "order") {
                const std::string order = textOf(value, label);
                if (order != "as-given" && order != "reversed")
                    throw SettingError("\"order\" must be as-given or reversed, not \"" + order +
                                       "\"");
                laid.arrangement.reversed = order == "reversed";
            } else if (key == "facing") {
                const auto facing = scene::parseFacing(textOf(value, label));
                if (!facing)
                    throw SettingError("\"facing\" must be front or spine, not \"" +
                                       value.toString().toStdString() + "\"");
                laid.arrangement.facing = *facing;
            } else if (key == "case") {
                const auto colour = scene::parseColour(textOf(value, label));
                if (!colour)
                    throw SettingError("\"case\" must be #RRGGBB, not \"" +
                                       value.toString().toStdString() + "\"");
                laid.caseColour = *colour;
            } else {
                throw SettingError("unknown key " + label +
                                   (oneOf(kProductKeys, key)
                                        ? "; it belongs to a product, inside \"products\""
                                        : ""));
            }
        }
        // Reached when the key is missing altogether; an empty list has already been refused in
        // the loop.
        if (laid.products.empty()) throw SettingError("no \"products\" given");
        // This and the "place" rule below compare different keys, so they run after the loop and
        // do not depend on the order in which the keys come.
        if (laid.caseColour && laid.arrangement.layout != scene::Layout::Slipcase) {
            throw SettingError("\"case\" is a slipcase's colour; it goes with \"arrangement\": "
                               "\"slipcase\"");
        }
        if (laid.arrangement.layout == scene::Layout::Slipcase) {
            for (std::size_t i = 0; i < laid.products.size(); ++i)
                if (laid.products[i].place)
                    throw SettingError("product " + std::to_string(i + 1) +
                                       ": a slipcase holds every product; \"place\" has no "
                                       "place in it");
        }
        // Impossible sets (products through each other) are refused here, before any picture
        // is read; sizes from covers and pictures are known only once they are.
        std::vector<scene::ToArrange> items;
        // Each item carries the product's size, whether its spine is on the right, and its own
        // place if it has one, in the order of the file, so that the arrangement sees the products
        // as listed.
        for (const Shot& p : laid.products)
            items.push_back({realSizeOf(p), p.product.spine == scene::SpineSide::Right, p.place});
        // Called for the ArrangementError it may throw; nothing it returns is used here.
        scene::arrange(items, laid.arrangement);
    } catch (const SettingError& e) {
        throw SettingError(at(e.what()));
    } catch (const scene::ArrangementError& e) {
        throw SettingError(at(e.what()));
    }
    shot = std::move(laid);
}

// The reverse of readScene: writes the set under the keys that reader accepts. Pictures inside the
// given folder are named relative to it, so the folder can be moved together with its scene file.
// Settings of the shot that are no part of a scene are not written.
std::string sceneFileText(const Shot& shot, const std::string& folder) {
    // Paths are compared as text only, without asking the disk, so links are not followed and
    // files need not exist.
    const std::filesystem::path base = platform::fsPath(folder).lexically_normal();
    const auto path = [&base](const std::string& file) {
        const std::filesystem::path p = platform::fsPath(file).lexically_normal();
        if (!base.empty() && p.is_absolute()) {
            const std::filesystem::path inside = p.lexically_relative(base);
            // With the folder /sets, /sets/covers/a.png becomes covers/a.png, while /other/a.png
            // would begin with ".." and is written in full. A name that is already relative also
            // stays as it is.
            if (!inside.empty() && *inside.begin() != "..")
                return QString::fromStdString(platform::nameOf(inside));
        }
        return QString::fromStdString(file);
    };
    const auto text = [](const std::string& s) { return QString::fromStdString(s); };
    QJsonArray products;
    for (const Shot& p : shot.products) {
        QJsonObject o;
        for (const auto& [key, file] :
             {std::pair{"main", &p.mainPicture}, std::pair{"side", &p.sidePicture},
              std::pair{"back", &p.backPicture}, std::pair{"cover", &p.coverPicture}})
            if (*file) o[key] = path(**file);
        o["shape"] = scene::shapeText(p.product.shape);
        // At most one source of size is written, since productOf refuses "dimensions" beside "box"
        // or "cover". A product with a cover and no dimensions gets neither key, because the cover
        // gives its size.
        if (p.dimensions) {
            o["dimensions"] = text(jsonNumberText(p.dimensions->width) + 'x' +
                                   jsonNumberText(p.dimensions->height) + 'x' +
                                   jsonNumberText(p.dimensions->depth) + "mm");
        } else if (!p.coverPicture) {
            o["box"] = p.proportions.fromPictures ? QString("auto")
                                                  : text(jsonNumberText(p.proportions.width) + ':' +
                                                         jsonNumberText(p.proportions.height) +
                                                         ':' + jsonNumberText(p.proportions.depth));
        }
        // Written whatever their values, as are the spine side, pages, radius and corner, so that
        // reading the file back does not rest on what a product starts with.
        o["spine-fit"] = scene::spineFitText(p.product.spineFit);
        o["spine"] = scene::spineSideText(p.product.spine);
        if (p.product.wall) o["wall"] = text(scene::colourText(*p.product.wall));
        o["pages"] = text(scene::colourText(p.product.pages));
        o["radius"] = p.radius;
        o["corner"] = p.roundLeft ? "left" : "right";
        if (p.pdfPage != 1) o["pdf-page"] = p.pdfPage;
        const image::CoverLayout& cover = p.coverLayout;
        // Without a trim width none of the cover's measures are written, not even a bleed or a
        // page count.
        if (p.coverPicture && cover.trim.width > 0) {
            o["trim-size"] =
                text(jsonNumberText(cover.trim.width) + 'x' + jsonNumberText(cover.trim.height) +
                     image::unitText(cover.trim.unit));
            if (cover.bleed) o["bleed"] = text(image::lengthText(*cover.bleed));
            // The spine is held either as a width or as a page count with its paper, so at most
            // one of the two forms is written. A width of 0 writes neither.
            if (const auto* width = std::get_if<image::Length>(&cover.spine);
                width && width->value > 0)
                o["spine-width"] = text(image::lengthText(*width));
            if (const auto* pages = std::get_if<image::PageSpine>(&cover.spine)) {
                o["page-count"] = pages->pages;
                o["paper"] = text(image::paperText(pages->paper));
            }
        }
        const scene::Product::Finishes& own = p.product.finishes;
        // Testing front for a value and then the others for equality proves that all four are set
        // and alike, which one "finish" can say. Otherwise each group that is set gets its own
        // key: front and back alike with the walls unset gives two keys.
        if (own.front && own.front == own.back && own.front == own.spine &&
            own.front == own.walls) {
            o["finish"] = text(scene::finishText(*own.front));
        } else {
            for (const auto& [key, finish] :
                 {std::pair{"finish-front", own.front}, std::pair{"finish-back", own.back},
                  std::pair{"finish-spine", own.spine}, std::pair{"finish-walls", own.walls}})
                if (finish) o[key] = text(scene::finishText(*finish));
        }
        if (p.place) {
            o["place"] = QJsonObject{
                {"x", p.place->x}, {"z", p.place->z}, {"up", p.place->up}, {"turn", p.place->turn}};
        }
        products.append(o);
    }
    const scene::Arrangement& a = shot.arrangement;
    QJsonObject scene{{"arrangement", scene::layoutText(a.layout)}, {"products", products}};
    // Gap and angle are optional values, so one set to 0 is still written and differs from one not
    // given. The offset is a plain number, and 0 is left out.
    if (a.gap) scene["gap"] = *a.gap;
    if (a.angle) scene["angle"] = *a.angle;
    if (a.offset != 0) scene["offset"] = a.offset;
    if (a.reversed) scene["order"] = "reversed";
    if (a.facing != scene::Facing::Front) scene["facing"] = scene::facingText(a.facing);
    // A colour chosen for a slipcase stays with the set, but only a slipcase's file says it.
    if (shot.caseColour && a.layout == scene::Layout::Slipcase)
        scene["case"] = text(scene::colourText(*shot.caseColour));
    return QJsonDocument(scene).toJson(QJsonDocument::Indented).toStdString();
}

// Reads a scene whose relative picture names are taken from folderName. With the folder /sets,
// covers/a.png becomes /sets/covers/a.png; an absolute name, or any name when the folder is empty,
// is used as written. Messages quote the name from the scene, not the joined path.
void readSceneText(const QByteArray& json, const std::string& where, const std::string& folderName,
                   Shot& shot) {
    const std::filesystem::path folder = platform::fsPath(folderName);
    readScene(json, where, shot, [&folder](const std::string& name, const std::string& label) {
        const std::filesystem::path p = platform::fsPath(name);
        // Joined, never shortened: "link/.." is for the system to resolve.
        const std::string file =
            p.is_absolute() || folder.empty() ? name : platform::nameOf(folder / p);
        // Said here, by its product and key, rather than once the set is drawn.
        const std::optional<platform::FileStatus> st = platform::statusOf(file);
        if (!st) {
            throw SettingError(label + ": cannot open \"" + name +
                               "\": " + platform::systemMessage(errno));
        }
        // A folder, a FIFO or a device is no picture: a FIFO would hold the shot up.
        if (!st->regular()) throw SettingError(label + ": \"" + name + "\" is not a regular file");
        // The joined path is what the product stores, so later steps open the same file that was
        // checked here.
        return file;
    });
}

// Relative pictures are looked for beside the scene file, not in the working directory.
void readSceneFile(const std::string& path, Shot& shot) {
    const QByteArray bytes = readSmallRegularFile(path, "scene", kMaxSceneFileBytes);
    readSceneText(bytes, "scene " + path, platform::nameOf(platform::fsPath(path).parent_path()),
                  shot);
    // Set after the reading, because readScene clears sceneFile; a scene that fails never gets
    // this far, so the shot keeps its old one.
    shot.sceneFile = path;
}

} // namespace engine
