// GET /openapi.json against the service itself: every field, range, pattern and answer the
// document names is what the service really takes, refuses and answers.
#include "Fields.h"
#include "PictureBytes.h"
#include "RawClient.h"
#include "ServiceProcess.h"
#include "ShotSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <set>
#include <thread>

namespace {

// Starts the service with tight limits, fetches its description and holds it against the service's
// real behaviour, then holds the field table's ranges, choices and patterns against the check that
// sets a shot's values. The first test gathers the fields of the query and of the form, compares
// their names with the table, and turns each schema into one value to be taken and several to be
// refused. It then collects the documented error responses by status and provokes them over raw
// connections. The second test needs no service: it calls the check directly. The helpers here
// read bodies as JSON objects, and a body that is not one reads as empty, so that the comparisons
// fail instead of the parsing.
QJsonObject parsed(const std::string& body) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

// Whether an answer is an error as the document's Error schema has it: JSON, one text "error".
bool isJsonError(const std::string& contentType, const std::string& body) {
    // The content type is compared whole, so an added charset parameter would fail too. The size
    // of 1 refuses an error that carries further members beside its text.
    const QJsonObject o = parsed(body);
    return contentType == "application/json" && o.size() == 1 && o["error"].isString() &&
           !o["error"].toString().isEmpty();
}

// A value the schema takes that differs from its default where it can, and values it refuses.
struct Probe {
    // Text as it goes into a query or a form part, before any URL encoding.
    std::string valid;
    // Each of these is sent in a request of its own, so one refusal cannot hide that another value
    // was taken.
    std::vector<std::string> invalid;
};

// The schema's own keywords choose the branch: a list of choices first, then a pattern, and
// whatever is left is read as a number with a minimum and a maximum. A pattern or number schema
// must carry an example, as its valid value comes from there.
Probe probeOf(const QJsonObject& schema) {
    Probe p;
    const QJsonValue fallback = schema["default"];
    if (schema.contains("enum")) {
        for (const QJsonValue v : schema["enum"].toArray()) {
            // The first choice is kept whatever it is, then each one that differs from the default
            // replaces it. With choices a, b, c and default a the result is c; with default c it
            // is b; a lone choice stays even when it is the default.
            if (p.valid.empty() || v != fallback)
                p.valid = v.isString() ? v.toString().toStdString() : std::to_string(v.toInt());
        }
        // One word and one number, so that choices of text and of whole numbers both meet a value
        // of their own type. Neither may be a listed choice of a field, or the refusal expected
        // below would not come.
        p.invalid = {"nope", "5"};
    } else if (schema.contains("pattern")) {
        // The default is not used here, so the schema's first example is itself tested against the
        // pattern and the service.
        p.valid = schema["examples"].toArray().first().toString().toStdString();
        // The second value begins with a valid one: 64x48 would become 64x480x. A pattern or a
        // parser that stops at the first good part would take it.
        p.invalid = {"nope", p.valid + "0x"};
    } else {
        // A missing bound reads as 0 here, so a schema without a maximum would have 1 tried as a
        // value to be refused.
        const double lo = schema["minimum"].toDouble(), hi = schema["maximum"].toDouble();
        p.valid = engine::jsonNumberText(schema["examples"].toArray().first().toDouble());
        // One whole step outside each end, and a text that is no number.
        p.invalid = {engine::jsonNumberText(lo - 1), engine::jsonNumberText(hi + 1), "abc"};
        // Inside the range, but not whole: a minimum of 1 gives 1.5, which can be refused for its
        // fraction alone.
        if (schema["type"] == "integer") p.invalid.push_back(engine::jsonNumberText(lo + 0.5));
    }
    return p;
}

} // namespace

TEST(OpenApi, TheDocumentDescribesWhatTheServiceTakesRefusesAndAnswers) {
    // The checks below rely on these values: the 413 request declares more than 1 MB, the 503
    // needs a picture budget that one upload nearly fills, the slow render asks for the full edge
    // of 2000, and the radius of 30 must appear as the documented default.
    Service service({"--max-body-mb", "1", "--timeout", "2", "--max-picture-mpx", "2",
                     "--max-pictures-mpx", "1", "--max-edge", "2000", "--radius", "30"});
    // Without a port there is nobody to ask, so the test ends here and does not go on to fail at
    // each request.
    ASSERT_GT(service.port(), 0);
    httplib::Client client = service.client();

    const auto got = client.Get("/openapi.json");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(got->get_header_value("Cache-Control"), "no-cache");
    QJsonParseError parseError{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(got->body), &parseError);
    ASSERT_EQ(parseError.error, QJsonParseError::NoError) << got->body;
    const QJsonObject doc = document.object();
    EXPECT_EQ(doc["openapi"], "3.1.0");
    const QJsonObject paths = doc["paths"].toObject();
    for (const char* path : {"/render", "/healthz", "/metrics", "/openapi.json"})
        EXPECT_TRUE(paths[path].toObject().contains("get")) << path;
    EXPECT_TRUE(paths["/render"].toObject().contains("post"));
    // The document is had as the other GET-only paths: HEAD without a body, nothing else.
    const auto head = client.Head("/openapi.json");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->body.empty());
    // A HEAD answer must state the length GET would send, so the document has to come out at the
    // same size both times.
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(got->body.size()));

    // The fields: the query's and the form's are the same, and those the service names when it
    // refuses an unknown one.
    const QJsonObject get = paths["/render"]["get"].toObject();
    const QJsonObject form = paths["/render"]["post"]["requestBody"]["content"]
                                  ["multipart/form-data"]["schema"]["properties"]
                                      .toObject();
    std::map<std::string, QJsonObject> fields;
    for (const QJsonValue p : get["parameters"].toArray()) {
        EXPECT_EQ(p["in"], "query");
        fields[p["name"].toString().toStdString()] = p["schema"].toObject();
    }
    std::set<std::string> formNames;
    // What remains after the upload parts are left out must be the query's fields exactly. The
    // environment is not left out, because it is a field as well as an upload.
    for (const QString& name : form.keys()) {
        if (name != "main" && name != "side" && name != "back" && name != "cover" &&
            name != "scene" && name != "foil" && name != "spot-gloss")
            formNames.insert(name.toStdString());
    }
    // The pictures and a scene are uploads of the form alone; so are the pictures a scene names.
    for (const char* picture : {"main", "side", "back", "cover", "foil", "spot-gloss"})
        EXPECT_EQ(form[picture]["contentMediaType"], "application/octet-stream") << picture;
    EXPECT_EQ(form["scene"]["contentMediaType"], "application/json");
    std::set<std::string> documented;
    for (const auto& [name, schema] : fields) {
        documented.insert(name);
        // The form's environment is also the user's own file, sent as its bytes.
        if (name == "environment") {
            // The form wraps the query's schema as the first of two alternatives, so the plain
            // equality below cannot hold for it. The size is asserted before the two entries are
            // read.
            const QJsonArray either = form["environment"]["oneOf"].toArray();
            ASSERT_EQ(either.size(), 2);
            EXPECT_EQ(either[0].toObject(), schema);
            EXPECT_EQ(either[1]["contentMediaType"], "application/octet-stream");
            continue;
        }
        EXPECT_EQ(form[QString::fromStdString(name)].toObject(), schema) << name;
    }
    // With the comparison after it, this ties three lists together: the form's fields equal the
    // query's, and the query's equal the service's table. A field added to one of them alone fails
    // here.
    EXPECT_EQ(formNames, documented);
    std::set<std::string> accepted;
    for (const serve::Field& f : serve::kFields)
        accepted.insert(std::string(f.name));
    EXPECT_EQ(documented, accepted);
    const auto unknown = client.Get("/render?colour=red");
    ASSERT_TRUE(unknown);
    const std::string named = parsed(unknown->body)["error"].toString().toStdString();
    for (const std::string& name : accepted) {
        // The name must stand as a whole item of the list, after a space or comma and before a
        // comma, " and" or the end. Otherwise environment would be found inside environment-turn,
        // and its absence would go unseen.
        EXPECT_TRUE(QRegularExpression("[ ,]" + QString::fromStdString(name) + "(,| and|$)")
                        .match(QString::fromStdString(named))
                        .hasMatch())
            << name << " in " << named;
    }
    // The defaults are this service's: its command line's radius, the window's y.
    EXPECT_EQ(fields["radius"]["default"].toInt(), 30);
    EXPECT_EQ(fields["y"]["default"].toDouble(), 20);
    EXPECT_EQ(fields["size"]["default"], "630x439");

    // Each field once taken and, with what its schema refuses, refused; a quality goes with WebP,
    // a spine side and a wall colour with the spine picture on its wall, an environment and a
    // finish with a physical look.
    for (const auto& [name, schema] : fields) {
        // The probe comes from the published schema and not from the table, so what a reader of
        // the document would send is what gets tried.
        const Probe probe = probeOf(schema);
        const bool onWall = name == "spine" || name == "wall";
        const bool physical = name == "finish" || name == "environment" ||
                              name == "environment-turn" || name == "exposure" ||
                              name.rfind("finish-", 0) == 0;
        // The companion goes with the refused values too. Without it a bad quality could be
        // refused for the missing WebP format, and the test would pass without having tried the
        // value.
        const std::string companion = name == "quality" ? "&format=webp"
                                      : onWall          ? "&spine-fit=wall"
                                      : physical        ? "&look=photo"
                                                        : "";
        if (schema.contains("pattern")) {
            // match() searches anywhere in the text, so the pattern has to bring its own anchors:
            // without them 64x480x would match through its valid beginning.
            const QRegularExpression pattern(schema["pattern"].toString());
            EXPECT_TRUE(pattern.match(QString::fromStdString(probe.valid)).hasMatch()) << name;
            for (const std::string& bad : probe.invalid)
                EXPECT_FALSE(pattern.match(QString::fromStdString(bad)).hasMatch()) << bad;
        }
        // The valid value is sent twice, here as a form part and below in a query, since the two
        // ways of asking must take the same fields.
        httplib::MultipartFormDataItems items{{name, probe.valid, "", ""}};
        // A small size keeps each of these renders short. It is left out when size is the field
        // being tried, so that the field is not given twice.
        if (name != "size") items.push_back({"size", "64x48", "", ""});
        if (name == "quality") items.push_back({"format", "webp", "", ""});
        if (onWall) items.push_back({"spine-fit", "wall", "", ""});
        if (physical) items.push_back({"look", "photo", "", ""});
        const auto taken = client.Post("/render", items);
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->status, 200) << name << "=" << probe.valid << ": " << taken->body;
        const auto alone =
            client.Get("/render?" + name + "=" + httplib::detail::encode_query_param(probe.valid) +
                       (name == "size" ? "" : "&size=64x48") + companion);
        ASSERT_TRUE(alone);
        EXPECT_EQ(alone->status, 200) << name << "=" << probe.valid << ": " << alone->body;
        for (const std::string& bad : probe.invalid) {
            const auto refused = client.Get("/render?" + name + "=" +
                                            httplib::detail::encode_query_param(bad) + companion);
            ASSERT_TRUE(refused);
            EXPECT_EQ(refused->status, 400) << name << "=" << bad;
            EXPECT_TRUE(isJsonError(refused->get_header_value("Content-Type"), refused->body))
                << refused->body;
        }
    }

    // Every error the document names, brought about, with its JSON body and the headers the
    // document says it comes with.
    std::map<int, QJsonObject> errors; // status: its response
    const QJsonObject components = doc["components"]["responses"].toObject();
    // A response is either written in place or is a reference to a shared one, whose name is the
    // part after the reference's last slash. A reference to a name that does not exist gives an
    // empty object, which then fails the content check below.
    const auto resolved = [&components](const QJsonObject& r) {
        const QString to = r["$ref"].toString();
        return to.isEmpty() ? r : components[to.section('/', -1)].toObject();
    };
    for (const QJsonValue item : paths) {
        for (const QJsonValue op : item.toObject()) {
            const QJsonObject responses = op["responses"].toObject();
            for (auto it = responses.begin(); it != responses.end(); ++it) {
                // A key that is no number, such as default, converts to 0 and so is passed over
                // along with the successes.
                if (it.key().toInt() >= 400) errors[it.key().toInt()] = resolved(it->toObject());
            }
        }
    }
    // Shared responses are added even if no operation refers to them, so each of those must be
    // brought about as well. Their names have to end in the three digits of the status; another
    // ending converts to 0 or to a number that fails the check.
    for (auto it = components.begin(); it != components.end(); ++it) {
        const int status = it.key().right(3).toInt();
        EXPECT_GE(status, 400) << it.key().toStdString();
        errors[status] = it->toObject();
    }
    // 0.6 Mpx: the budget of pictures in flight (1 Mpx) holds one of them at a time.
    const std::string picture = pngBytes(800, 800).toStdString();
    const std::string body = "--b\r\nContent-Disposition: form-data; name=\"main\"; "
                             "filename=\"a.png\"\r\n\r\n" +
                             picture + "\r\n--b--\r\n";
    // Everything after the request line, so that the render holding the budget and the request to
    // be turned away can each put their own line before the same upload.
    const std::string upload = "Host: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                               "Content-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
    // Written out byte by byte because a proper HTTP client would not send most of these. The 408
    // request lacks the blank line that ends its headers, and the 413 one declares 2000000 bytes
    // but sends none, so its answer has to come from the headers alone.
    const std::map<int, std::string> provoke = {
        {400, "GET /render?x=400 HTTP/1.1\r\nHost: x\r\n\r\n"},
        {404, "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n"},
        {405, "HEAD /render HTTP/1.1\r\nHost: x\r\n\r\n"},
        {408, "GET /render HTTP/1.1\r\nHost: x\r\n"}, // and nothing more
        {413, "POST /render HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b"
              "\r\nContent-Length: 2000000\r\n\r\n"},
        {414, "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"},
        {415, "POST /render HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
              "Content-Length: 0\r\n\r\n"},
        {417, "GET /healthz HTTP/1.1\r\nHost: x\r\nExpect: magic\r\n\r\n"},
        {431, "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(17000, 'a') + "\r\n\r\n"},
        {503, "POST /render HTTP/1.1\r\n" + upload}, // beside a render holding its picture
    };
    // It must be documented, but it is taken out before the loop, which demands a request for each
    // status left.
    EXPECT_TRUE(errors.contains(500)); // a renderer failing cannot be brought about from outside
    errors.erase(500);
    for (const auto& [status, response] : errors) {
        // An error newly added to the document fails here until a request that provokes it is
        // added above.
        ASSERT_TRUE(provoke.contains(status)) << status << " is not brought about";
        // Declared outside the condition so that its connection stays open until the answer to the
        // second request has been read. For the other statuses it sends nothing.
        raw::Raw holder(service.port());
        if (status == 503) {
            // In flight long after the queue shows it, on any machine.
            holder.send("POST /render?size=2000x2000&samples=16&shadow=80 HTTP/1.1\r\n" + upload);
            // Waits up to 400 times 10 ms, about 4 seconds plus the requests, for the render to be
            // counted. The line break in the searched text ties the match to the start of a line,
            // so the metric's # HELP and # TYPE lines do not count. If the wait runs out, the
            // status check below decides.
            for (int i = 0; i < 400; ++i) {
                const auto m = client.Get("/metrics");
                if (m && m->body.find("\nveltrano_queue_depth 1") != std::string::npos) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        raw::Raw connection(service.port());
        ASSERT_TRUE(connection.send(provoke.at(status)));
        const std::string answer = connection.readAnswer();
        EXPECT_EQ(raw::statusOf(answer), status) << answer.substr(0, 300);
        const auto end = answer.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        // The document still has to name a JSON body for 405, which the next check covers, though
        // this answer cannot show one.
        if (status != 405) { // a HEAD's answer has no body
            EXPECT_TRUE(isJsonError(raw::headerOf(answer, "Content-Type"), answer.substr(end + 4)))
                << answer.substr(0, 300);
        }
        EXPECT_TRUE(response["content"].toObject().contains("application/json")) << status;
        // Only the presence of a documented header is checked, not its value.
        for (const QString& header : response["headers"].toObject().keys()) {
            EXPECT_FALSE(raw::headerOf(answer, header.toStdString()).empty())
                << status << " without " << header.toStdString();
        }
    }
    // After all the refused and broken requests the service must still end in an orderly way.
    EXPECT_EQ(service.stop().exitCode, 0);
}

TEST(OpenApi, TheDocumentedRangesAreTheValidatorsOwn) {
    // The ends of each range are taken, and just beyond them refused, by the one check every
    // front end uses.
    for (const serve::Field& f : serve::kFields) {
        // Choices and patterns have their turn in the second loop.
        if (f.kind != serve::FieldKind::Number && f.kind != serve::FieldKind::Whole) continue;
        const std::string name(f.name);
        engine::Shot shot;
        // A number field either has a range or lists the few values it takes; an empty first
        // choice means a range.
        if (f.choices[0].empty()) {
            // Half of a positive minimum keeps the value below it positive: a minimum of 0.5 is
            // tried at 0.25. That shows the minimum itself is enforced and not merely a refusal of
            // zero or negative numbers. A minimum of 0 is tried at -0.001, and whole fields move
            // by 1 so that the fraction is not the reason for the refusal.
            const double step = f.kind == serve::FieldKind::Whole ? 1
                                : f.min > 0                       ? f.min / 2
                                                                  : 0.001;
            for (const double v : {f.min, f.max})
                EXPECT_NO_THROW(engine::setShotSetting(shot, name, engine::jsonNumberText(v), name))
                    << name << " " << v;
            for (const double v : {f.min - step, f.max + step}) {
                EXPECT_THROW(engine::setShotSetting(shot, name, engine::jsonNumberText(v), name),
                             engine::SettingError)
                    << name << " " << v;
            }
        } else {
            // Each whole number from 0 to 100 is tried, so the numbers between the listed ones are
            // shown to be refused too and not rounded to a neighbour.
            for (int v = 0; v <= 100; ++v) {
                bool listed = false;
                // Compared as text, in the form the value is then handed to the check.
                for (const std::string_view c : f.choices)
                    listed |= c == std::to_string(v);
                if (listed) {
                    EXPECT_NO_THROW(engine::setShotSetting(shot, name, std::to_string(v), name));
                } else {
                    EXPECT_THROW(engine::setShotSetting(shot, name, std::to_string(v), name),
                                 engine::SettingError)
                        << name << " " << v;
                }
            }
        }
    }
    // The documented choices and patterns against the check.
    engine::Shot shot;
    // One shot serves all the fields from here on, so values set earlier are still in it when
    // later ones are checked. Each setting must therefore be judged by its own value.
    for (const serve::Field& f : serve::kFields) {
        const std::string name(f.name);
        if (f.kind == serve::FieldKind::Choice) {
            for (const std::string_view c : f.choices) {
                // Unused places in a field's list of choices are empty and are no values to try.
                if (c.empty()) continue;
                EXPECT_NO_THROW(engine::setShotSetting(shot, name, std::string(c), name));
            }
            // Any other environment names a file, which the service refuses as a field (its
            // bytes come as a part: Serve.AnEnvironmentIsTheRequestsOwnPartNeverAPathOnTheService).
            if (name == "environment") {
                // The check does not refuse an unlisted environment but keeps it as a file name,
                // so the throw expected of the other choices would not come.
                engine::setShotSetting(shot, name, "nope", name);
                EXPECT_EQ(shot.studio.environmentFile, "nope");
                continue;
            }
            EXPECT_THROW(engine::setShotSetting(shot, name, "nope", name), engine::SettingError);
        }
        if (f.kind == serve::FieldKind::Pattern) {
            const QRegularExpression pattern(QString::fromUtf8(f.pattern.data(), f.pattern.size()));
            // Each pattern field gets the whole list, whatever it is meant for, so a size is also
            // tried as a colour and a colour as a size. No expected result is written beside a
            // value: the test asks that pattern and check agree on it.
            for (const char* value : {"none",
                                      "#000000",
                                      "#FFffFF:#123456",
                                      "1x1",
                                      "1048576X1048576",
                                      "007x9",
                                      "0x5",
                                      "5x",
                                      "-5x5",
                                      "#12345",
                                      "#1234567",
                                      "red",
                                      "none:#000000",
                                      "#000000:",
                                      "1x1048577",
                                      "",
                                      " 1x1",
                                      "auto",
                                      "6:9:0.75",
                                      "135:190:14",
                                      ".5:1.:2e1",
                                      "1E0:1:1e+0",
                                      "0:1:1",
                                      "-1:2:3",
                                      "a:b:c",
                                      "1:2",
                                      "1:2000:1",
                                      "1:2:3:4",
                                      "+1:1:1",
                                      "1:1000:1",
                                      "1:1:inf",
                                      "1:1:0x1",
                                      "1:1:1e400",
                                      "1:1:1e-400",
                                      "auto:1:1",
                                      "0:0:0:1",
                                      "-0.6:0:-0.8:0",
                                      ".6:0:0:.8",
                                      "0:0:0:2",
                                      "0:0:0:1:0",
                                      "0:0:1e99:0",
                                      "0:0:nan:1",
                                      "#ABCDEF"}) {
                bool taken = true;
                try {
                    engine::setShotSetting(shot, name, value, name);
                } catch (const engine::SettingError&) {
                    // Only this exception counts as a refusal; any other escapes and fails the
                    // test.
                    taken = false;
                }
                // What the pattern allows beyond the range is said in the field's description.
                if (!taken && pattern.match(value).hasMatch()) {
                    // These three fields alone may have a pattern wider than the check. The excuse
                    // works in one direction: a value the check takes but the pattern refuses
                    // still fails at the comparison below, for these fields as well.
                    EXPECT_TRUE(name == "size" || name == "box" || name == "orientation")
                        << name << " " << value;
                    continue;
                }
                EXPECT_EQ(pattern.match(value).hasMatch(), taken) << name << " " << value;
            }
        }
    }
}
