#pragma once

#include "Shot.h"

#include <QJsonObject>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// A setting whose value cannot be had; what() is the message for the user.
class SettingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sets the shot setting of that long name (without dashes) from its text, with the value rules
// of the command line; label names it in a message. Answers false for a name that is not a shot
// setting. A shape, box or cover that turns the original box into another product (or back)
// gives the corner radius and the spine fit, where not given, the defaults of the product it makes
// (Shot::radiusGiven). Throws SettingError.
bool setShotSetting(Shot& shot, std::string_view key, const std::string& value,
                    const std::string& label);

// The corner radius and the spine fit that were not given (Shot::radiusGiven, spineFitGiven)
// take the defaults of the shot's product: for a front end that changes the product itself, as
// setShotSetting does on a shape, a box or a cover.
void followProduct(Shot& shot);

// A quality is for WebP. One given beside a format that is not WebP (on the same command line,
// manifest line or request, qualityGiven) is refused with SettingError; one that comes with the
// defaults is dropped where the format is not WebP. webpIs says, in the words of the front end,
// how WebP is asked for.
void settleQuality(Shot& shot, bool qualityGiven,
                   const std::string& webpIs = "a .webp file or --format webp");

// How a front end spells a setting in its messages ("--cover", "\"cover\"", "cover").
using Spelling = std::function<std::string(std::string_view key)>;

// A full cover takes the place of the three pictures and the box: given in one place with any of
// them (keysGiven: the keys this command line, manifest line or request gave itself), it is
// refused with SettingError; given beside those that came with the defaults, it wins, and the
// reverse. A shot with a cover needs its trim size and spine (a width, or a page count), and
// draws the spine picture on its wall and the back's own picture, a page line a leaf; the binding
// follows the spine's side. Then the product's defaults for what is not given, and SettingError
// for a setting the product would leave unused where keysGiven holds it or what makes the product
// (--spine right or --wall with --spine-fit around, --spine-fit around on a book or a cover,
// --corner left on square corners), and for a book whose --box auto has no spine picture to take
// its depth from.
void settleCover(Shot& shot, const std::vector<std::string>& keysGiven, const Spelling& spell);

// Lays a settings file over shot: a JSON object with the keys of a manifest line that describe the
// look (x, y, z, radius, corner, distance, size, scale, samples, light, gloss, reflection, shadow,
// background, frame, shape, box, spine-fit, spine, wall, pages, and orientation, the box's exact
// orientation as "X:Y:Z:W" where a window turned it in steps), value rules as on the command
// line; a file that names x, y or z puts the box at its own pose, so an orientation beneath it
// goes unless the file has one. Pictures, output and anything unknown are refused, and product
// settings the file gives that its product would leave unused, as settleCover refuses them. On
// any fault shot is left as it was and SettingError says what and where ("settings file
// look.json: unknown key \"lihgt\"", "... is not a JSON object", "cannot read ...: No such
// file").
void readSettingsFile(const std::string& path, Shot& shot);

// The text of a settings file holding shot's look (every key above; the orientation only when the
// shot has one), pretty JSON, keys in a fixed order, ending in a newline: what the window's
// "Save Settings..." writes.
std::string settingsFileText(const Shot& shot);

// A whole number in [lo, hi] from its text, as every option takes one; label names it in a
// message. Throws SettingError.
int wholeNumber(const std::string& label, const std::string& text, int lo, int hi);

// The entries of a JSON object of settings in the order they are to be set: as they come, but
// the orientation last, over the object's own x, y and z, since it goes with them.
std::vector<QJsonObject::const_iterator> settingsInOrder(const QJsonObject& object);

// Whether a setting's value is JSON text in a manifest line or a settings file (the rest are
// JSON numbers).
bool isTextSetting(std::string_view key);

// Refuses a JSON text with a number no double holds (1e400, 1e-400), which a JSON parser may
// refuse as illegal or turn into infinity or 0: SettingError naming the key it belongs to and
// the number as written.
void checkJsonNumbers(std::string_view json);

// Where in a JSON text a value lies: the keys and list places from the top.
struct JsonStep {
    std::string key;
    int place = 0; // above 0: the value's place in a list, counted from 1; else it is key's
};
using JsonPath = std::vector<JsonStep>;

// checkJsonNumbers for a text of any depth, and with refuseRepeatedKeys, an object that holds a
// key twice (which a JSON parser takes the last of, unsaid): SettingError naming the place by
// label(its path).
void checkJsonText(std::string_view json, bool refuseRepeatedKeys,
                   const std::function<std::string(const JsonPath&)>& label);

// The shortest text that reads back as the same number, so that the command line's rules see
// what a JSON number says ("2.5" stays 2.5 and is refused where a whole number is needed).
std::string jsonNumberText(double v);

// A small file's bytes, refusing what cannot be such a file before reading it (a FIFO or a
// device would hold the caller up or never end) and one past maxBytes; SettingError says so,
// naming it as what ("settings file").
QByteArray readSmallRegularFile(const std::string& path, const std::string& what,
                                long long maxBytes);

// A settings file is a few hundred bytes; anything larger is not one.
constexpr long long kMaxSettingsFileBytes = 1 << 20;

} // namespace engine
