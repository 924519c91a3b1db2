// veltrano-render --serve: the HTTP API as clients use it, its limits and errors, its answers
// against one-shot runs, and its shutdown under load.
#include "CliRun.h"
#include "EnvironmentBytes.h"
#include "ServiceProcess.h"
#include "TempDir.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <map>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The QBuffer writes straight into the local array, so the picture is encoded in memory and no
// file is made. A format Qt cannot write leaves the array without a picture, which shows up later
// as a failed comparison, not here.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage filled(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    return img;
}

// A PNG whose header claims 100000 x 100000 pixels and that holds nothing more.
QByteArray pngWithAbsurdHeader() {
    // The chunk is 17 bytes long: 4 for its type, 4 each for width and height, and 5 settings
    // bytes. Both sizes go in with the highest byte first, so 100000 becomes 00 01 86 a0.
    QByteArray ihdr("IHDR");
    for (const quint32 v : {100000u, 100000u}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            ihdr += char((v >> shift) & 0xff);
    }
    // The length 5 is given because the settings end in zero bytes; without it the array would
    // stop at the first one and the chunk would be too short for the CRC below.
    ihdr += QByteArray("\x08\x06\x00\x00\x00", 5);
    // A PNG chunk's CRC covers its type and data but not its length field, hence the 17 bytes
    // taken before the signature and length are put in front. With a correct CRC the header itself
    // is valid, so a refusal comes from what it claims or from the missing pixels.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(ihdr.constData()), 17);
    // Eight bytes of signature, then the chunk length 13, which leaves out the 4 type bytes. As
    // above, the count is needed because of the zeros. The finished array is 12 + 17 + 4 = 33
    // bytes.
    QByteArray png("\x89PNG\r\n\x1a\n\x00\x00\x00\x0d", 12);
    png += ihdr;
    for (int shift = 24; shift >= 0; shift -= 8)
        png += char((crc >> shift) & 0xff);
    return png;
}

// Dereferences the result, so the caller must first have checked that an answer came. A body that
// is not JSON, or has no "error" string, gives an empty string, and a search for a message in it
// then fails.
std::string errorOf(const httplib::Result& r) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r->body));
    return doc.object()["error"].toString().toStdString();
}

// Runs the command-line program and returns the bytes of the file it made. Each call with the same
// directory writes the same file name, so calls must follow one another; the returned copy stays
// valid after the next run.
QByteArray oneShot(const QStringList& args, const TempDir& dir) {
    const CliRun r = renderCli(args + QStringList{"-o", dir.path("one-shot.png")});
    // EXPECT and not ASSERT, because a gtest ASSERT can only stand in a function that returns
    // void. A failed run is recorded and the test carries on.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return dir.read("one-shot.png");
}

// No answer gives empty bytes instead of a crash, so a lost request turns up as a mismatch. That
// also lets client threads store the value without checking the result first.
QByteArray body(const httplib::Result& r) {
    return r ? QByteArray::fromStdString(r->body) : QByteArray();
}

} // namespace

// Each answer is compared byte for byte with a separate run of the program on the same settings,
// so rendering and encoding both have to be repeatable. The log checks come last because the log
// is taken from what stop() returns.
TEST(Serve, AnswersEqualOneShotRunsAndEachRequestIsLogged) {
    TempDir dir;
    // Encoded once, and the same bytes go both to disk and into the form. JPEG is lossy, so the
    // two sides must decode the very same data for their results to match.
    const QByteArray cover = encoded(filled(160, 240, QColor(200, 60, 20)), "JPEG");
    const QByteArray spine = encoded(filled(40, 240, QColor(20, 60, 200, 160)), "PNG");
    dir.write("cover.jpg", cover);
    dir.write("spine.png", spine);

    Service service;
    ASSERT_GT(service.port(), 0);
    httplib::Client client = service.client();

    // An item holds the part's name, its content, a file name and a content type. Settings travel
    // as text with the last two empty; the numbers are spelled as on the command line below.
    const httplib::MultipartFormDataItems form = {
        {"main", cover.toStdString(), "cover.jpg", "image/jpeg"},
        {"side", spine.toStdString(), "spine.png", "image/png"},
        {"x", "10.5", "", ""},
        {"y", "0", "", ""},
        {"z", "360", "", ""},
        {"radius", "20", "", ""},
        {"corner", "left", "", ""},
        {"distance", "60", "", ""},
        {"size", "320x200", "", ""},
        {"scale", "1.5", "", ""},
    };
    const auto posted = client.Post("/render", form);
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 200) << posted->body;
    EXPECT_EQ(posted->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(body(posted), oneShot({"--main",     dir.path("cover.jpg"),
                                     "--side",     dir.path("spine.png"),
                                     "--x",        "10.5",
                                     "--y",        "0",
                                     "--z",        "360",
                                     "--radius",   "20",
                                     "--corner",   "left",
                                     "--distance", "60",
                                     "--size",     "320x200",
                                     "--scale",    "1.5"},
                                    dir));

    const auto got = client.Get("/render?y=35&radius=40&size=400x300");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    // A GET carries no pictures, and the one-shot run names none either, so both sides draw the
    // built-in ones.
    EXPECT_EQ(body(got), oneShot({"--y", "35", "--radius", "40", "--size", "400x300"}, dir));
    // Trimmed WebP: the type says so, and a header says where the image lies in the view.
    const auto web = client.Get("/render?y=35&trim=5&format=webp");
    ASSERT_TRUE(web);
    EXPECT_EQ(web->status, 200) << web->body;
    EXPECT_EQ(web->get_header_value("Content-Type"), "image/webp");
    const QStringList crop =
        QString::fromStdString(web->get_header_value("Veltrano-Crop")).split(',');
    // Must stop the test here, as the next lines index the list. A missing header reads as an
    // empty string, which splits into one empty element and not four.
    ASSERT_EQ(crop.size(), 4);
    const QImage webImage = QImage::fromData(body(web), "WEBP");
    // The third and fourth numbers are the width and height of the trimmed image, so they have to
    // agree with the decoded picture. Bytes that are not WebP decode to a null image of size 0 x
    // 0.
    EXPECT_EQ(webImage.size(), QSize(crop[2].toInt(), crop[3].toInt()));
    EXPECT_EQ(body(web), oneShot({"--y", "35", "--trim=5", "--format", "webp"}, dir));
    // More samples a pixel, as the one-shot run makes them.
    const auto sampled = client.Get("/render?y=35&samples=16&size=200x150");
    ASSERT_TRUE(sampled);
    EXPECT_EQ(sampled->status, 200) << sampled->body;
    EXPECT_EQ(body(sampled), oneShot({"--y", "35", "--samples", "16", "--size", "200x150"}, dir));
    // The studio look, from the address as from the command line.
    const auto studio = client.Get("/render?y=35&light=40&gloss=20&reflection=30&shadow=50&"
                                   "background=%23102030:%23A0B0C0&frame=studio&size=300x200");
    ASSERT_TRUE(studio);
    EXPECT_EQ(studio->status, 200) << studio->body;
    // In the address each # is written %23, since a bare one would start the fragment and cut off
    // the rest of the query. The command line takes the character as it is.
    EXPECT_EQ(body(studio), oneShot({"--y", "35", "--light", "40", "--gloss", "20", "--reflection",
                                     "30", "--shadow", "50", "--background", "#102030:#A0B0C0",
                                     "--frame", "studio", "--size", "300x200"},
                                    dir));
    // A back picture of its own and the product's settings, as the one-shot run takes them.
    const auto product =
        client.Post("/render", httplib::MultipartFormDataItems{
                                   {"main", cover.toStdString(), "cover.jpg", "image/jpeg"},
                                   {"side", spine.toStdString(), "spine.png", "image/png"},
                                   {"back", spine.toStdString(), "back.png", "image/png"},
                                   {"box", "auto", "", ""},
                                   {"shape", "book", "", ""},
                                   {"spine-fit", "wall", "", ""},
                                   {"spine", "right", "", ""},
                                   {"wall", "#806040", "", ""},
                                   {"pages", "#fffff0", "", ""},
                                   {"y", "200", "", ""},
                                   {"size", "200x150", "", ""},
                               });
    ASSERT_TRUE(product);
    EXPECT_EQ(product->status, 200) << product->body;
    // The part "back" was sent under the file name back.png but holds the spine's bytes, so the
    // one-shot run can use spine.png for both. Only the content has to match, not the file name.
    EXPECT_EQ(body(product), oneShot({"--main",      dir.path("cover.jpg"),
                                      "--side",      dir.path("spine.png"),
                                      "--back",      dir.path("spine.png"),
                                      "--box",       "auto",
                                      "--shape",     "book",
                                      "--spine-fit", "wall",
                                      "--spine",     "right",
                                      "--wall",      "#806040",
                                      "--pages",     "#fffff0",
                                      "--y",         "200",
                                      "--size",      "200x150"},
                                     dir));
    // Without pictures, the built-in ones, as in the one-shot run.
    const auto plain =
        client.Post("/render", httplib::MultipartFormDataItems{{"corner", "right", "", ""}});
    ASSERT_TRUE(plain);
    // The expected run has no arguments at all while the request sets the corner to right, so this
    // also pins right as the default corner.
    EXPECT_EQ(body(plain), oneShot({}, dir));
    // A control character in the path cannot break the log line.
    client.Get("/a%0Ab");
    // A second service cannot take the same port.
    const CliRun second = renderCli({"--serve", QString("127.0.0.1:%1").arg(service.port())});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(second.err.contains("cannot listen on 127.0.0.1:")) << second.err.toStdString();
    EXPECT_TRUE(second.err.contains("Address already in use")) << second.err.toStdString();

    // Stopping ends the process and hands over its exit code and everything it logged. Requests
    // that the log checks rely on must be sent before this line.
    const CliRun stopped = service.stop();
    EXPECT_EQ(stopped.exitCode, 0);
    const QByteArray log = stopped.err;
    // The number after the status is the size of the answer's body in bytes, so it is built from
    // the answer received and not written out by hand.
    EXPECT_TRUE(
        log.contains(QByteArray("POST /render 200 ") + QByteArray::number(posted->body.size())))
        << log.toStdString();
    // The GET requests to /render above all carried a query, yet the pattern allows none between
    // path and status: the log gives the bare path. The newlines at both ends make it match a
    // whole line.
    EXPECT_TRUE(QRegularExpression(R"(\nGET /render 200 \d+ [0-9.]+ ms\n)")
                    .match(QString::fromUtf8(log))
                    .hasMatch())
        << log.toStdString();
    // %0A arrives as a newline and is logged as the four characters \x0a, followed by the b of the
    // path. There is nothing at that path, hence the 404.
    EXPECT_TRUE(log.contains("GET /a\\x0ab 404 ")) << log.toStdString();
}

// A scene names its pictures by string. In the request the string is looked up among the parts; in
// the one-shot run the same string names a file written beside s.json. One scene text therefore
// serves both sides.
TEST(Serve, AScenesPicturesAreTheRequestsOwnParts) {
    TempDir dir;
    const QByteArray red = encoded(filled(120, 180, Qt::red), "PNG");
    const QByteArray blue = encoded(filled(100, 160, Qt::blue), "PNG");
    dir.write("red.png", red);
    dir.write("blue.png", blue);
    const std::string scene = R"({"arrangement": "stack", "products": [
        {"main": "red.png", "shape": "book", "dimensions": "6x9x1in"},
        {"main": "blue.png", "side": "red.png", "dimensions": "5x8x0.5in"}]})";
    dir.write("s.json", QByteArray::fromStdString(scene));
    // 1 Mpx counts as 1048576 pixels. The accepted scene stays far below it: red.png is used twice
    // at 21600 pixels and blue.png once at 16000, 59200 in all.
    Service service({"--max-pictures-mpx", "1"});
    ASSERT_GT(service.port(), 0);
    httplib::Client client = service.client();
    // The parts are found by their part names; the file names "r" and "b" differ from them on
    // purpose of the lookup and play no role. Settings come from both places at once here, y from
    // the query and light from the form.
    const auto posted = client.Post(
        "/render?y=30", httplib::MultipartFormDataItems{{"scene", scene, "", "application/json"},
                                                        {"red.png", red.toStdString(), "r", ""},
                                                        {"blue.png", blue.toStdString(), "b", ""},
                                                        {"light", "60", "", ""}});
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 200) << posted->body;
    EXPECT_EQ(body(posted),
              oneShot({"--scene", dir.path("s.json"), "--y", "30", "--light", "60"}, dir));

    // One such picture has 810000 pixels and fits the limit, but a scene that uses it twice counts
    // 1620000, about 1.5 Mpx, and is refused with 413.
    const QByteArray large = encoded(filled(900, 900, Qt::red), "PNG");
    const struct {
        httplib::MultipartFormDataItems form;
        const char* path;
        int status;
        std::string error;
    } refused[] = {
        {{{"scene", R"({"products": [{"main": "gone.png"}]})", "", ""}},
         "/render",
         400,
         "the part \"scene\": product 1 \"main\" names no part \"gone.png\" of the request"},
        // A scene reads no file of the service's machine.
        {{{"scene", R"({"products": [{"main": "/etc/passwd"}]})", "", ""}},
         "/render",
         400,
         "names no part \"/etc/passwd\""},
        {{{"scene", R"({"products": [{}]})", "", ""}, {"stray", "x", "", ""}},
         "/render",
         400,
         "the part \"stray\" is no field, and the scene names no picture so"},
        {{{"stray", "x", "", ""}}, "/render", 400, "unknown field \"stray\""},
        {{{"scene", R"({"products": [{}]})", "", ""}, {"main", red.toStdString(), "", ""}},
         "/render",
         400,
         "\"scene\" gives the products; \"main\" belongs to a product in it"},
        {{}, "/render?scene=s.json", 400, "a scene is sent as the part \"scene\""},
        // An uploaded picture the shape would leave unused, as a file named on a command line.
        {{{"shape", "phone", "", ""}, {"back", red.toStdString(), "", ""}},
         "/render",
         400,
         "\"back\" changes nothing on \"shape\" phone"},
        // A picture's part named as a field is not read as that field, in either order.
        {{{"radius", red.toStdString(), "", ""},
          {"scene", R"({"products": [{"main": "radius"}]})", "", ""}},
         "/render",
         400,
         "product 1 \"main\" names \"radius\", a field of the request; send the picture as a "
         "part of another name"},
        {{{"scene", R"({"products": [{"main": "main"}]})", "", ""},
          {"main", red.toStdString(), "", ""}},
         "/render",
         400,
         "product 1 \"main\" names \"main\", a field of the request"},
        // Every product's pictures count: the same part twice is two pictures decoded.
        {{{"scene", R"({"products": [{"main": "l"}, {"main": "l"}]})", "", ""},
          {"l", large.toStdString(), "", ""}},
         "/render",
         413,
         "the uploaded pictures hold 1.5 Mpx; this service takes at most 1 Mpx"},
    };
    // The expected text is searched for inside the message, so an entry may give just the telling
    // part of it. All entries go to the same running service, which must survive each refusal to
    // answer the next.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.error);
        const auto r = client.Post(c.path, c.form);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
        EXPECT_NE(errorOf(r).find(c.error), std::string::npos) << errorOf(r);
    }
}

// The field "environment" has two meanings: uploaded bytes of a picture, or the name of a studio.
// The test accepts both, then refuses a path, bytes of the wrong kind and a field given in two
// places.
TEST(Serve, AnEnvironmentIsTheRequestsOwnPartNeverAPathOnTheService) {
    TempDir dir;
    const std::string hdr = envbytes::radianceHdr(64, 32, envbytes::patchAt(64, 32, 0.3, 0.4));
    // The file serves the one-shot run, which reads it by path, and the first refused entry, where
    // the path names a file that does exist. That refusal therefore cannot come from a missing
    // file.
    dir.write("room.hdr", QByteArray::fromStdString(hdr));
    Service service;
    httplib::Client client = service.client();
    const auto posted = client.Post(
        "/render?look=photo&size=200x150",
        httplib::MultipartFormDataItems{{"environment", hdr, "room.hdr", "image/vnd.radiance"}});
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 200) << posted->body;
    // The request gave look and size in the query and the environment as a part; the command line
    // gives all three as options, with the file holding the same bytes that were uploaded.
    EXPECT_EQ(body(posted), oneShot({"--look", "photo", "--size", "200x150", "--environment",
                                     dir.path("room.hdr")},
                                    dir));
    // A studio's name is still a field, in the query or as a part.
    const auto named =
        client.Post("/render?look=photo&size=200x150",
                    httplib::MultipartFormDataItems{{"environment", "window", "", ""}});
    // This part has no file name, unlike the uploaded picture above, and its text is taken as a
    // studio's name.
    ASSERT_TRUE(named);
    EXPECT_EQ(named->status, 200) << named->body;
    const struct {
        std::string path;
        httplib::MultipartFormDataItems form;
        const char* says;
    } refused[] = {
        {"/render?look=photo&environment=" + dir.str("room.hdr"),
         {},
         "sent as the bytes of the part \"environment\""},
        {"/render?look=photo", {{"environment", "GIF89a", "x.gif", ""}}, "neither a Radiance HDR"},
        {"/render?look=photo&environment=tent",
         {{"environment", hdr, "room.hdr", ""}},
         "given twice"},
    };
    // The last entry sends the environment once in the query and once as a part. Query and form
    // count as one set of fields, so this is a duplicate and neither value wins.
    for (const auto& r : refused) {
        const auto answer = client.Post(r.path, r.form);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 400) << r.path;
        EXPECT_NE(errorOf(answer).find(r.says), std::string::npos) << errorOf(answer);
    }
}

TEST(Serve, AHostNameListensOnTheAddressesItGives) {
    // Port 0 lets the system pick a free one, which avoids clashes with other programs. The tests
    // then have to ask port() for the real number.
    Service service({"--serve", "localhost:0"});
    ASSERT_GT(service.port(), 0);
    // Connects to the numeric address and not to the name, so it proves that listening on
    // localhost really covers 127.0.0.1.
    const auto health = httplib::Client("127.0.0.1", service.port()).Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, "ok\n");
    // Taken already: the message names the name, the port and the address.
    const QString taken = QString("localhost:%1").arg(service.port());
    const CliRun second = renderCli({"--serve", taken});
    EXPECT_EQ(second.exitCode, 1);
    // The open bracket after the port is part of the check: the address that was tried follows the
    // name there.
    EXPECT_TRUE(second.err.contains("cannot listen on " + taken.toUtf8() + " ("))
        << second.err.toStdString();
    EXPECT_TRUE(second.err.contains("Address already in use")) << second.err.toStdString();
    EXPECT_EQ(service.stop().exitCode, 0);
}

TEST(Serve, TheServicesQualityIsForWebpAnswersAndARequestsOwnNeedsWebp) {
    TempDir dir;
    // These options are the defaults for requests that do not set the fields themselves. The four
    // cases cover no override, another format, another quality, and both together.
    Service service({"--format", "webp", "--quality", "50", "--size", "200x150"});
    ASSERT_GT(service.port(), 0);
    httplib::Client client = service.client();
    const struct {
        std::string query;
        QStringList oneShotArgs; // empty: refused
    } cases[] = {
        {"", {"--format", "webp", "--quality", "50"}},
        {"?format=png", {"--format", "png"}},
        {"?quality=40", {"--format", "webp", "--quality", "40"}},
        {"?format=png&quality=40", {}},
    };
    for (const auto& c : cases) {
        const auto r = client.Get("/render" + c.query);
        ASSERT_TRUE(r) << c.query;
        // With format=png alone the service's quality of 50 is simply left out, but a quality the
        // request itself gives for a PNG is an error. That is the one case with an empty list, and
        // it has no picture to compare.
        if (c.oneShotArgs.isEmpty()) {
            EXPECT_EQ(r->status, 400) << c.query;
            EXPECT_EQ(errorOf(r), "a quality goes with WebP output (format=webp)");
            continue;
        }
        EXPECT_EQ(r->status, 200) << c.query << ": " << r->body;
        // The size comes from the service's options and not from the query, so it has to be added
        // to each one-shot run.
        EXPECT_EQ(body(r), oneShot(c.oneShotArgs + QStringList{"--size", "200x150"}, dir))
            << c.query;
    }
    EXPECT_EQ(service.stop().exitCode, 0);
}

TEST(Serve, BadRequestsAnswerWithTheirStatusAndAJsonError) {
    TempDir dir;
    const QByteArray picture = encoded(filled(64, 64, Qt::red), "PNG");
    dir.write("real.png", picture);
    // Small limits keep the oversized inputs cheap to make. Each applies to something different:
    // the whole body in bytes, one picture's pixels, all pictures' pixels together, and the side
    // of the image produced.
    Service service({"--max-body-mb", "1", "--max-picture-mpx", "1", "--max-pictures-mpx", "1",
                     "--max-edge", "2000"});
    ASSERT_GT(service.port(), 0);
    httplib::Client client = service.client();

    // Holding a function and not a result means that building the table sends nothing. The
    // requests go out one by one in the loop below, in table order.
    struct Case {
        const char* what;
        std::function<httplib::Result()> send;
        int status;
        std::string error; // a part of the message
    };
    // The items are copied into the returned function because it runs after the table entry's
    // temporaries are gone. The client is held by reference, which is fine as it outlives the
    // table.
    const auto post = [&client](httplib::MultipartFormDataItems items) {
        return [&client, items] { return client.Post("/render", items); };
    };
    const auto get = [&client](std::string path) {
        return [&client, path] { return client.Get(path); };
    };
    // 1100000 bytes, just above the 1 MiB limit of 1048576, so the body is refused for its size
    // before its content matters.
    const std::string big(1100 * 1000, 'a');
    // 640000 pixels each, within the limit for one picture. Two of them make 1280000, about 1.2
    // Mpx, and break the limit for all pictures together.
    const std::string half = encoded(filled(800, 800, Qt::blue), "PNG").toStdString();
    // With the 1 x 1 side picture this front yields the box 2000:1:1 under box=auto, past the
    // allowed 1:1000. Neither picture is near the pixel limit, so the proportions alone cause the
    // refusal.
    const std::string strip = encoded(filled(2000, 1, Qt::blue), "PNG").toStdString();
    const std::string dot = encoded(filled(1, 1, Qt::blue), "PNG").toStdString();
    const std::string boxNeeds =
        "box needs W:H:D, three positive numbers in one unit (6:9:0.75), or auto, not ";
    // Several entries sit right at a limit. 1 x 1 at scale 0.4 rounds to 0 pixels; 1000 at scale
    // 2.5 gives 2500, over 2000; scale 2 gives exactly 2000, which the trim margin then exceeds; a
    // trim of 1000 on both sides of at least one pixel gives 2001. A picture of 1100 x 1000 has
    // 1100000 pixels against 1048576.
    const Case cases[] = {
        {"x out of range", get("/render?x=400"), 400, "x must lie between 0 and 360, not 400"},
        {"y not a number", get("/render?y=abc"), 400, "y needs a number, not \"abc\""},
        {"z negative", post({{"z", "-1", "", ""}}), 400, "z must lie between 0 and 360"},
        {"radius not whole", get("/render?radius=2.5"), 400, "radius needs a whole number"},
        {"corner", post({{"corner", "up", "", ""}}), 400, "corner must be left or right"},
        {"distance", get("/render?distance=0"), 400, "distance must lie between 1 and 179"},
        {"size", get("/render?size=630"), 400, "size needs WxH"},
        {"scale", get("/render?scale=0"), 400, "scale must lie between 0.01 and 64"},
        {"light out of range", get("/render?light=140"), 400,
         "light must lie between 0 and 100, not 140"},
        {"shadow not whole", post({{"shadow", "2.5", "", ""}}), 400,
         "shadow needs a whole number, not \"2.5\""},
        {"background cut short", get("/render?background=%2312345"), 400,
         "background must be none, #RRGGBB or #RRGGBB:#RRGGBB, not \"#12345\""},
        {"background by name", post({{"background", "red", "", ""}}), 400,
         "background must be none, #RRGGBB or #RRGGBB:#RRGGBB, not \"red\""},
        {"frame", get("/render?frame=wide"), 400, "frame must be box or studio, not \"wide\""},
        // The product's settings, from the address and from the form.
        {"box zero", get("/render?box=0:1:1"), 400, boxNeeds + "\"0:1:1\""},
        {"box negative", post({{"box", "-1:2:3", "", ""}}), 400, boxNeeds + "\"-1:2:3\""},
        {"box not numbers", get("/render?box=a:b:c"), 400, boxNeeds + "\"a:b:c\""},
        {"box of two", post({{"box", "1:2", "", ""}}), 400, boxNeeds + "\"1:2\""},
        {"box too far from a cube", get("/render?box=1:2000:1"), 400,
         "box: the box 1:2000:1 is further from a cube than 1:1000"},
        {"shape", post({{"shape", "cube", "", ""}}), 400,
         "shape must be one of box, book, hardcover, dvd-case, bluray-case, jewel-case, "
         "magazine, ereader, tablet, phone, not \"cube\""},
        {"spine fit", get("/render?spine-fit=x"), 400,
         "spine-fit must be around or wall, not \"x\""},
        {"spine", post({{"spine", "up", "", ""}}), 400, "spine must be left or right, not \"up\""},
        {"wall", get("/render?wall=red"), 400, "wall must be #RRGGBB or auto, not \"red\""},
        {"pages", post({{"pages", "#12345", "", ""}}), 400,
         "pages must be #RRGGBB, not \"#12345\""},
        {"pictures too far apart for box auto",
         post({{"main", strip, "s.png", ""}, {"side", dot, "d.png", ""}, {"box", "auto", "", ""}}),
         400,
         "box auto: the pictures give no box that can be drawn: the box 2000:1:1 is further from "
         "a cube than 1:1000"},
        {"image too small", get("/render?size=1x1&scale=0.4"), 400, "0 x 0 pixels"},
        {"image too large", get("/render?size=1000x1000&scale=2.5"), 400,
         "2500 x 2500 pixels; this service makes at most 2000 pixels a side"},
        // The answer's pixels, trim margins included, stay within the limit.
        {"trimmed image too large", get("/render?size=1000x1000&scale=2&trim=600"), 400,
         "pixels; the largest is 2000 pixels a side"},
        {"trim margins alone too large", get("/render?size=100x100&trim=1000"), 400,
         "trim gives an image of at least 2001 x 2001 pixels; the largest is 2000 pixels a side"},
        {"unknown field", post({{"colour", "red", "", ""}}), 400, "unknown field \"colour\""},
        {"field twice", get("/render?x=1&x=2"), 400, "the field \"x\" is given twice"},
        // No field is ever a path on the server: neither an output nor a picture.
        {"output field", post({{"output", dir.str("made.png"), "", ""}}), 400,
         "unknown field \"output\""},
        {"picture by path in the address", get("/render?main=" + dir.str("real.png")), 400,
         "pictures are sent as the parts"},
        {"picture by path in a text part", post({{"main", dir.str("real.png"), "", ""}}), 400,
         "Loading bitmap failed (main)."},
        {"not a picture", post({{"side", "hello", "side.png", "image/png"}}), 400,
         "Loading bitmap failed (side)."},
        {"back by path in the address", get("/render?back=" + dir.str("real.png")), 400,
         "pictures are sent as the parts \"main\", \"side\", \"back\" and \"cover\""},
        {"back not a picture", post({{"back", "hello", "back.png", "image/png"}}), 400,
         "Loading bitmap failed (back)."},
        {"back twice",
         post({{"back", picture.toStdString(), "a.png", ""},
               {"back", picture.toStdString(), "b.png", ""}}),
         400, "the part \"back\" is given twice"},
        // The back's pixels count with the others'.
        {"pictures together over the limit",
         post({{"main", half, "a.png", ""}, {"back", half, "b.png", ""}}), 413,
         "the uploaded pictures hold 1.2 Mpx; this service takes at most 1 Mpx"},
        {"absurd header", post({{"main", pngWithAbsurdHeader().toStdString(), "a.png", ""}}), 400,
         "Loading bitmap failed (main)."},
        {"over the picture limit",
         post({{"main", encoded(filled(1100, 1000, Qt::blue), "PNG").toStdString(), "b.png", ""}}),
         400,
         "Loading bitmap failed (main): 1100 x 1000 pixels is more than the limit of 1048576."},
        {"body over the limit", post({{"main", big, "big.png", ""}}), 413,
         "larger than the limit of 1 MiB"},
        {"another content type",
         [&client] { return client.Post("/render", "x=1", "application/x-www-form-urlencoded"); },
         415, "POST /render takes multipart/form-data"},
        {"compressed body",
         [&client] {
             // The body is plain text; the Content-Encoding header alone is enough for the 415.
             return client.Post("/render", {{"Content-Encoding", "gzip"}}, "--b--\r\n",
                                "multipart/form-data; boundary=b");
         },
         415, "compressed request bodies are not taken"},
        {"multipart cut short",
         [&client] {
             // The body breaks off after the two dashes of the closing boundary, so the part x
             // never ends. It must be refused and not rendered with the value 12.
             return client.Post("/render",
                                "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n12\r\n--",
                                "multipart/form-data; boundary=b");
         },
         400, "could not be read"},
        {"nothing there", get("/render/more"), 404, "there is nothing at \"/render/more\""},
        {"another method", [&client] { return client.Put("/render", "", "text/plain"); }, 405,
         "/render takes GET and POST"},
    };
    for (const Case& c : cases) {
        const httplib::Result r = c.send();
        // Stops the test when no answer came at all, since the lines below dereference the result.
        // Even an oversized or broken body has to get an HTTP answer and not just a closed
        // connection.
        ASSERT_TRUE(r) << c.what << ": " << httplib::to_string(r.error());
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/json") << c.what;
        EXPECT_NE(errorOf(r).find(c.error), std::string::npos) << c.what << ": " << r->body;
    }
    // The "output" entry named this path. Its absence shows that the refused request wrote nothing
    // there.
    EXPECT_FALSE(QFile::exists(dir.path("made.png")));

    // After all that, the service still renders, and says so.
    const auto health = client.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, "ok\n");
    // The one successful render of this test. The counts of 1 in the metrics below depend on it,
    // so another good request before them would change those numbers.
    EXPECT_EQ(client.Get("/render")->status, 200);
    const auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    // The counts follow the table above: 40 entries expect 400, two expect 413 and two expect 415.
    // Adding or removing an entry means changing them. The render count of 1 also shows that no
    // refused request was counted as a render.
    for (const char* line :
         {"veltrano_requests_total{status=\"400\"} 40", "veltrano_requests_total{status=\"413\"} 2",
          "veltrano_requests_total{status=\"415\"} 2", "veltrano_render_seconds_count 1",
          "veltrano_encode_seconds_bucket{le=\"+Inf\"} 1", "veltrano_queue_depth 0"}) {
        EXPECT_NE(metrics->body.find(line), std::string::npos) << line << "\n" << metrics->body;
    }
    EXPECT_EQ(service.stop().exitCode, 0);
}

TEST(Serve, ASettingsFileLiesBeneathTheCommandLineAndTheRequestsFields) {
    TempDir dir;
    dir.write("look.json", R"({"y": 35, "radius": 5, "background": "#102030", "shadow": 20})");
    // The radius is 5 in the file and 30 on the command line, and 30 wins although --settings
    // comes after it: the rank depends on the source, not on the order of the options.
    Service service({"--radius", "30", "--settings", dir.path("look.json")});
    ASSERT_GT(service.port(), 0);
    const auto got = service.client().Get("/render?y=50&size=300x200");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200) << got->body;
    // Each value shows its source: y 50 from the request over the file's 35, radius 30 from the
    // command line over the file's 5, background and shadow from the file, which nothing
    // overrides.
    EXPECT_EQ(body(got), oneShot({"--y", "50", "--radius", "30", "--background", "#102030",
                                  "--shadow", "20", "--size", "300x200"},
                                 dir));
    // An orientation goes with the pose of its own request, whatever the fields' order.
    const std::string quarter = "0:0:0.70710677:0.70710677";
    // The orientation stands before x in the query on purpose of the order rule, and y is not
    // sent, so the pose is made of the request's x of 15 and the file's y of 35.
    const auto turned =
        service.client().Get("/render?orientation=" + quarter + "&x=15&size=300x200");
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->status, 200) << turned->body;
    const QByteArray turnedShot = oneShot(
        {"--y", "35", "--x", "15", "--orientation", QString::fromStdString(quarter), "--radius",
         "30", "--background", "#102030", "--shadow", "20", "--size", "300x200"},
        dir);
    EXPECT_EQ(body(turned), turnedShot);
    // The same shot without the orientation must differ. Otherwise the equality above would also
    // hold if both the service and the one-shot run ignored the field.
    EXPECT_NE(body(turned), oneShot({"--y", "35", "--x", "15", "--radius", "30", "--background",
                                     "#102030", "--shadow", "20", "--size", "300x200"},
                                    dir));
    EXPECT_EQ(service.stop().exitCode, 0);
}

TEST(Serve, AFullQueueAnswers503WithRetryAfter) {
    // With one job and a queue of one, six requests arriving together cannot all be taken. The
    // large image size matters too: a render must last long enough for the others to arrive while
    // it runs.
    Service service({"--queue", "1", "--jobs", "1"});
    ASSERT_GT(service.port(), 0);
    std::atomic<int> ok{0}, busy{0}, other{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 6; ++i) {
        clients.emplace_back([&] {
            // Each thread has a client of its own, so the requests travel on separate connections
            // at the same time and do not wait for one another.
            httplib::Client c = service.client();
            const auto r = c.Get("/render?size=1500x1500");
            if (r && r->status == 200) {
                ++ok;
            } else if (r && r->status == 503 && r->get_header_value("Retry-After") == "1" &&
                       errorOf(r).find("busy") != std::string::npos) {
                // Counted as busy only with all three signs: status 503, Retry-After of exactly 1
                // and "busy" in the error. A 503 lacking one of them, or no answer at all, falls
                // into other and fails the test.
                ++busy;
            } else {
                ++other;
            }
        });
    }
    for (std::thread& t : clients)
        t.join();
    // How many requests get in depends on timing, so only lower bounds are checked for both kinds.
    // The exact demand is that nothing else happened.
    EXPECT_GE(ok, 1);
    EXPECT_GE(busy, 1);
    EXPECT_EQ(other, 0);
}

// The same 200 descriptions are written twice, as lines of a batch file and as multipart forms.
// The batch runs first and its files are the expected answers for the service.
TEST(Serve, TwoHundredVariedRequestsEqualTheSameShotsRenderedByABatch) {
    TempDir dir;
    const QByteArray cover = encoded(filled(90, 130, QColor(30, 160, 90)), "JPEG");
    const QByteArray spine = encoded(filled(20, 130, QColor(240, 200, 40, 200)), "PNG");
    dir.write("cover.jpg", cover);
    dir.write("spine.png", spine);
    const QStringList sizes = {"160x120", "120x160", "200x150"};
    const QStringList scales = {"1", "0.5", "1.25"};

    struct Request {
        std::map<std::string, std::string> fields;
        bool main = false, side = false;
    };
    std::vector<Request> requests(200);
    QStringList manifest;
    for (int i = 0; i < 200; ++i) {
        Request& q = requests[static_cast<size_t>(i)];
        // The values depend on i alone, so a failing request can be rebuilt from its number, and
        // the remainders keep them in range: x up to 359.5, y and z up to 360, distance 10 to 159.
        // For i = 5: x 185.5, y 265, z 355, radius 5, corner right, distance 15, size 200x150,
        // scale 0.5.
        q.fields = {{"x", std::to_string((i * 37) % 360) + (i % 2 ? ".5" : "")},
                    {"y", std::to_string((i * 53) % 361)},
                    {"z", std::to_string((i * 71) % 361)},
                    {"radius", std::to_string(i % 101)},
                    {"corner", i % 3 ? "right" : "left"},
                    {"distance", std::to_string(10 + i % 150)},
                    {"size", sizes[i % 3].toStdString()},
                    {"scale", scales[(i / 3) % 3].toStdString()}};
        // Out of every four requests, the first sends both pictures, the second only the cover,
        // and the other two none, which then use the built-in ones.
        q.main = i % 4 < 2;
        q.side = i % 4 == 0;
        // The output path goes into the batch line only and stays out of q.fields, because the
        // service refuses "output" as an unknown field.
        QJsonObject line{{"output", QString("out/%1.png").arg(i)}};
        for (const auto& [k, v] : q.fields) {
            const QString value = QString::fromStdString(v);
            // The form sends everything as text, but the batch line holds numbers as JSON numbers:
            // "185.5" becomes 185.5. Corner and size are the two fields that stay strings.
            line[QString::fromStdString(k)] =
                k == "corner" || k == "size" ? QJsonValue(value) : QJsonValue(value.toDouble());
        }
        if (q.main) line["main"] = "cover.jpg";
        if (q.side) line["side"] = "spine.png";
        // The compact form has no line breaks, which keeps each shot on one line of the manifest;
        // the indented form would spread it over several.
        manifest << QJsonDocument(line).toJson(QJsonDocument::Compact);
    }
    dir.write("shots.jsonl", manifest.join('\n').toUtf8() + '\n');
    QDir(dir.path({})).mkpath("out");
    const CliRun batch = renderCli({"--batch", dir.path("shots.jsonl")});
    ASSERT_EQ(batch.exitCode, 0) << batch.err.toStdString();

    Service service;
    ASSERT_GT(service.port(), 0);
    // Sized before the threads start, so that they only assign to existing elements. Growing the
    // vector while they run would move the elements under them.
    std::vector<QByteArray> answers(200);
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes t while the threads run.
        // Everything else is shared by reference and lives until after the joins.
        clients.emplace_back([&, t] {
            httplib::Client c = service.client();
            // Client t takes requests t, t + 4, t + 8 and so on, so each element of answers has
            // exactly one writer and needs no lock.
            for (size_t i = static_cast<size_t>(t); i < 200; i += 4) {
                httplib::MultipartFormDataItems form;
                for (const auto& [k, v] : requests[i].fields)
                    form.push_back({k, v, "", ""});
                if (requests[i].main) form.push_back({"main", cover.toStdString(), "c.jpg", ""});
                if (requests[i].side) form.push_back({"side", spine.toStdString(), "s.png", ""});
                answers[i] = body(c.Post("/render", form));
            }
        });
    }
    for (std::thread& t : clients)
        t.join();
    for (int i = 0; i < 200; ++i) {
        const QByteArray expected = dir.read(QString("out/%1.png").arg(i));
        // A batch file that is missing and a request that got no answer both read as empty bytes
        // and would compare equal, so the expected side must be shown to hold something first.
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(answers[static_cast<size_t>(i)], expected) << "request " << i;
    }
}

TEST(Serve, SigtermUnderLoadAnswersWhatItTookWholeAndExitsZero) {
    TempDir dir;
    // Both runs write the same file name, but each result is read into memory before the next
    // starts. The order matters: index 0 is y=10 and index 1 is y=50, as the clients choose them.
    const QByteArray expected[] = {oneShot({"--y", "10"}, dir), oneShot({"--y", "50"}, dir)};
    Service service;
    ASSERT_GT(service.port(), 0);
    std::atomic<bool> stopped{false};
    std::atomic<int> whole{0}, broken{0}, refused{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 6; ++t) {
        clients.emplace_back([&, t] {
            httplib::Client c = service.client();
            c.set_connection_timeout(2, 0);
            // Keep going until the service has been gone for a while.
            int missed = 0;
            // The loop has no limit on i. A client leaves only after 20 requests without an answer
            // since the stopped flag was set, which with the pauses takes at least 200 ms.
            for (int i = 0; missed < 20; ++i) {
                // Clients alternate between the two images, and neighbouring threads start with
                // different ones, so an answer delivered to the wrong request would show up as
                // broken.
                const int k = (t + i) % 2;
                const auto r = c.Get(k ? "/render?y=50" : "/render?y=10");
                // No answer is expected once the service closes its port, so it does not count as
                // broken. Before the flag is set it does not bring the client closer to leaving
                // either; the client just pauses and tries again.
                if (!r) {
                    if (stopped) ++missed;
                    ++refused;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                } else if (r->status == 200 && body(r) == expected[k]) {
                    ++whole;
                } else {
                    ++broken;
                }
            }
        });
    }
    // Lets the clients build up a steady load before the stop, so that requests are under way when
    // it comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const CliRun end = service.stop(30000);
    // Set only after the service has ended, and before the joins. The clients wait for this flag
    // to leave their loops, so joining them first would never return.
    stopped = true;
    for (std::thread& t : clients)
        t.join();
    EXPECT_EQ(end.exitCode, 0) << end.err.toStdString();
    // Being the last thing in the log, this line shows that the service came to its regular end
    // and wrote nothing after it.
    EXPECT_TRUE(end.err.endsWith("veltrano-render: stopped\n")) << end.err.toStdString();
    // Six clients ran, so more than six whole answers means that at least one of them was served
    // again after its first request.
    EXPECT_GT(whole, 6);
    EXPECT_EQ(broken, 0);
}
