// The service's web page in a real browser (Debian's chromium through puppeteer-core): the
// preview follows the controls and equals GET /render for the same settings, pictures are
// uploaded by the file inputs, a refused picture shows the service's words, the downloaded PNG is
// byte for byte what veltrano-render writes, a full cover goes up in place of the pictures, and
// a list of products goes up as a scene with the pictures it names (with each product's spine
// side, walls and own place, and a slipcase's colour); the radius and the spine fit follow the
// product's defaults, every shape the service takes is offered and taken, and what a shape
// leaves unused is greyed and never sent, in the single product's controls and a list item's; a
// look sets the studio's controls to its own, sends only what differs from it, and greys what
// the service refuses under it; an environment file of the user's goes up in place of the
// menu's name. Driven from the keyboard where a user can.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateSync, crc32 } from "node:zlib";
import assert from "node:assert/strict";

const puppeteer = await import("puppeteer-core").then((m) => m.default, () => {
  console.error("puppeteer-core is not installed in tests/web: run scripts/setup.sh --dev");
  process.exit(1);
});
const exe = process.env.VELTRANO_RENDER_EXE;
const chromium = process.env.CHROMIUM || "/usr/bin/chromium";
assert.ok(exe, "VELTRANO_RENDER_EXE names the veltrano-render to test");
const dir = mkdtempSync(join(tmpdir(), "veltrano-page-"));

function startService() {
  // A service whose own default is a book: the page's controls start at the service's defaults.
  const child = spawn(exe, ["--serve", "127.0.0.1:0", "--shape", "book"],
                      { stdio: ["ignore", "ignore", "pipe"] });
  let log = "";
  const port = new Promise((resolve, reject) => {
    child.stderr.on("data", (chunk) => {
      log += chunk;
      const m = /http:\/\/127\.0\.0\.1:(\d+)\//.exec(log);
      if (m) resolve(Number(m[1]));
    });
    child.on("exit", (code) => reject(new Error("the service ended (" + code + "): " + log)));
  });
  return { child, port };
}

const render = (args, out) => execFileSync(exe, [...args, "-o", out]);

// A full cover of three bands, back | spine | front, for a 6 x 9 in book of 200 pages of white
// paper (a spine of 0.4504 in) with 0.125 in of bleed: 1270 x 925 pixels at 100 dpi.
const coverColours = { back: [200, 40, 40], spine: [40, 160, 40], front: [40, 60, 200] };
const coverPng = (width) => pngOf(width, 925, (x) =>
  x < 613 ? coverColours.back : x < 658 ? coverColours.spine : coverColours.front);
// An RGB PNG whose column x is colourAt(x).
function pngOf(width, height, colourAt) {
  const stride = 1 + 3 * width;
  const rows = Buffer.alloc(stride * height); // each row: filter 0, then RGB
  for (let x = 0; x < width; ++x) {
    const c = colourAt(x);
    for (let y = 0; y < height; ++y) rows.set(c, y * stride + 1 + 3 * x);
  }
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const out = Buffer.alloc(8 + body.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), 4 + body.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits a sample
  header[9] = 2; // RGB
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header),
                        chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}
// A Radiance HDR environment of flat RGBE rows: a dim room (0.1) and a patch 50 times as bright
// to the camera's left.
function hdrOf(width, height) {
  const head = Buffer.from(`#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y ${height} +X ${width}\n`, "latin1");
  const pixels = Buffer.alloc(4 * width * height);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const bright = Math.abs((x + 0.5) / width - 0.25) < 0.08 && Math.abs((y + 0.5) / height - 0.5) < 0.15;
      pixels.set(bright ? [160, 160, 160, 131] : [204, 204, 204, 125], 4 * (y * width + x));
    }
  }
  return Buffer.concat([head, pixels]);
}
const waitIdle = (page, after) =>
  page.waitForFunction(
    (n) => document.body.dataset.idle === "true" && Number(document.getElementById("preview").dataset.shown) > n,
    { timeout: 30000 }, after);
const setValue = (page, selector, value) =>
  page.$eval(selector, (e, v) => { e.value = v; e.dispatchEvent(new Event("change")); }, value);
const errorText = (page) => page.$eval("#error", (e) => e.textContent);
const waitError = (page) =>
  page.waitForFunction(() => document.getElementById("error").textContent !== "", { timeout: 30000 });
const shownCount = (page) => page.$eval("#preview", (img) => Number(img.dataset.shown || 0));
const previewBytes = (page) =>
  page.evaluate(async () => {
    const img = document.getElementById("preview");
    const bytes = new Uint8Array(await (await fetch(img.src)).arrayBuffer());
    return { settings: img.dataset.settings, base64: btoa(String.fromCharCode(...bytes)) };
  });
async function rendered(base, settings) {
  const answer = await fetch(base + "render?" + settings);
  assert.equal(answer.status, 200);
  return Buffer.from(await answer.arrayBuffer());
}

const service = startService();
let browser;
try {
  const port = await service.port;
  const base = `http://127.0.0.1:${port}/`;
  // Pictures of our own, made by the renderer itself.
  render(["--size", "200x300", "--y", "0"], join(dir, "cover.png"));
  render(["--size", "60x300", "--x", "90"], join(dir, "spine.png"));
  writeFileSync(join(dir, "broken.png"), "this is not a picture");

  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: join(dir, "profile"),
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  const page = await browser.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  const loaded = await page.goto(base, { waitUntil: "load" });
  // The page runs only its own code and cannot be framed by another site.
  assert.match(loaded.headers()["content-security-policy"], /default-src 'self'/);
  assert.match(loaded.headers()["content-security-policy"], /frame-ancestors 'none'/);
  await waitIdle(page, 0);

  // The first preview is the default shot, as GET /render gives it.
  const first = await previewBytes(page);
  assert.deepEqual(Buffer.from(first.base64, "base64"), await rendered(base, first.settings));

  // Keyboard: Tab to the Y slider's neighbourhood is the user's way; focus stands for it here.
  let n = await shownCount(page);
  await page.focus("#y");
  for (let i = 0; i < 5; ++i) await page.keyboard.press("ArrowRight");
  await waitIdle(page, n);
  const moved = await previewBytes(page);
  assert.match(moved.settings, /(^|&)y=25(&|$)/, "the newest slider value wins");
  assert.notEqual(moved.base64, first.base64, "the preview changed");
  assert.deepEqual(Buffer.from(moved.base64, "base64"), await rendered(base, moved.settings));

  // A studio setting by keyboard: turning the shadow on frames the studio too, and says so.
  n = await shownCount(page);
  await page.focus("#shadow");
  for (let i = 0; i < 3; ++i) await page.keyboard.press("ArrowRight");
  await waitIdle(page, n);
  const shadowed = await previewBytes(page);
  assert.match(shadowed.settings, /(^|&)shadow=3(&|$)/);
  assert.match(shadowed.settings, /(^|&)frame=studio(&|$)/, "the shadow brought the studio frame");
  assert.match(await page.$eval("#frameNote", (e) => e.textContent), /shadow/, "the switch is said");
  assert.deepEqual(Buffer.from(shadowed.base64, "base64"), await rendered(base, shadowed.settings));
  // A frame the user chose stays when the reflection is turned on.
  n = await shownCount(page);
  await page.focus("input[name=frame][value=studio]");
  await page.keyboard.press("ArrowLeft");
  await waitIdle(page, n);
  n = await shownCount(page);
  await page.focus("#reflection");
  await page.keyboard.press("ArrowRight");
  await waitIdle(page, n);
  const chosen = await previewBytes(page);
  assert.match(chosen.settings, /(^|&)reflection=1(&|$)/);
  assert.match(chosen.settings, /(^|&)frame=box(&|$)/, "the user's frame stays");
  assert.equal(await page.$eval("#frameNote", (e) => e.textContent), "");
  assert.deepEqual(Buffer.from(chosen.base64, "base64"), await rendered(base, chosen.settings));

  // The product: the controls start at the service's defaults, and each sends its field only
  // once moved off it, so that the default shot's request is as it always was.
  assert.doesNotMatch(first.settings, /(^|&)(shape|box|radius|spine-fit|spine|wall|pages)=/);
  assert.equal(await page.$eval("input[name=shape]:checked", (r) => r.value), "book");
  n = await shownCount(page);
  await page.click("input[name=shape][value=box]");
  for (const [id, v] of [["#boxWidth", "6"], ["#boxDepth", "0.75"]]) await setValue(page, id, v);
  await page.click("input[name=spine][value=right]");
  await page.select("#wallKind", "colour");
  await setValue(page, "#wall", "#806040");
  await setValue(page, "#pages", "#fffff0");
  await waitIdle(page, n);
  const product = await previewBytes(page);
  const sent = new URLSearchParams(product.settings);
  // A box of its own proportions has its spine picture on its wall: "wall" is its default, shown
  // and not sent.
  assert.equal(await page.$eval("input[name=spineFit]:checked", (r) => r.value), "wall");
  for (const [field, value] of [["shape", "box"], ["box", "6:9:0.75"], ["spine-fit", null],
                                ["spine", "right"], ["wall", "#806040"], ["pages", "#fffff0"]])
    assert.equal(sent.get(field), value, field);
  assert.deepEqual(Buffer.from(product.base64, "base64"), await rendered(base, product.settings));
  // Proportions from the pictures, then the numbers again.
  n = await shownCount(page);
  await page.click("#boxAuto");
  await waitIdle(page, n);
  const auto = await previewBytes(page);
  assert.equal(new URLSearchParams(auto.settings).get("box"), "auto");
  assert.deepEqual(Buffer.from(auto.base64, "base64"), await rendered(base, auto.settings));
  n = await shownCount(page);
  await page.click("#boxAuto");
  await waitIdle(page, n);
  // A box the service refuses: its words on the page, until the box is one it takes.
  await setValue(page, "#boxDepth", "0");
  await waitError(page);
  assert.equal(await errorText(page),
               "box needs W:H:D, three positive numbers in one unit (6:9:0.75), or auto, not \"6:9:0\"");
  n = await shownCount(page);
  await setValue(page, "#boxDepth", "0.75");
  await waitIdle(page, n);
  assert.equal(await errorText(page), "");

  // A picture the service refuses: its words appear on the page.
  await (await page.$("#main")).uploadFile(join(dir, "broken.png"));
  await page.waitForFunction(() => document.getElementById("error").textContent !== "", { timeout: 30000 });
  assert.equal(await page.$eval("#error", (e) => e.textContent), "Loading bitmap failed (main).");
  // The last good image stays, marked as not the current settings.
  assert.ok(await page.$eval("#preview", (e) => e.classList.contains("stale")), "old preview marked");
  assert.equal(await page.$eval("#staleNote", (e) => e.hidden), false);

  // Two pictures of the user's own.
  n = await shownCount(page);
  await (await page.$("#main")).uploadFile(join(dir, "cover.png"));
  await (await page.$("#side")).uploadFile(join(dir, "spine.png"));
  await waitIdle(page, n);
  assert.equal(await page.$eval("#error", (e) => e.textContent), "");
  assert.equal(await page.$eval("#preview", (e) => e.classList.contains("stale")), false);
  assert.equal(await page.$eval("#staleNote", (e) => e.hidden), true);
  const withPictures = await previewBytes(page);
  assert.notEqual(withPictures.base64, moved.base64, "the pictures show");

  // A back picture goes up with the others: one the service refuses shows its words, and
  // "Same as front" takes it away again.
  await (await page.$("#back")).uploadFile(join(dir, "broken.png"));
  await waitError(page);
  assert.equal(await errorText(page), "Loading bitmap failed (back).");
  n = await shownCount(page);
  await page.click("#sameAsFront");
  await waitIdle(page, n);
  assert.equal(await errorText(page), "");
  assert.equal(await page.$eval("#backName", (e) => e.textContent), "same as front");
  assert.equal((await previewBytes(page)).base64, withPictures.base64);

  // A radius and the left corner by keyboard (a real product's corners are square until the
  // radius is set), a size and a scale typed in, then the download by Enter.
  n = await shownCount(page);
  await page.focus("#radius");
  for (let i = 0; i < 2; ++i) await page.keyboard.press("ArrowRight");
  await waitIdle(page, n);
  n = await shownCount(page);
  await page.focus("input[name=corner][value=right]");
  await page.keyboard.press("ArrowLeft"); // moves the choice to "left" in a radio group
  await waitIdle(page, n);
  assert.equal(await page.$eval("input[name=corner]:checked", (r) => r.value), "left");
  await page.click("#size", { clickCount: 3 });
  await page.keyboard.type("400x300");
  await page.keyboard.press("Tab");
  await page.click("#scale", { clickCount: 3 });
  await page.keyboard.type("1.5");
  await page.keyboard.press("Tab");

  const cdp = await page.createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: dir });
  await page.focus("#download");
  await page.keyboard.press("Enter");
  const saved = join(dir, "veltrano-box.png");
  for (let i = 0; i < 300 && !existsSync(saved); ++i) await new Promise((r) => setTimeout(r, 100));
  assert.ok(existsSync(saved), "the PNG was downloaded");
  // The radius the user set is sent, and with it the corner.
  render(["--main", join(dir, "cover.png"), "--side", join(dir, "spine.png"), "--y", "25",
          "--radius", "2", "--corner", "left", "--size", "400x300", "--scale", "1.5", "--shadow", "3",
          "--reflection", "1", "--frame", "box", "--shape", "box", "--box", "6:9:0.75",
          "--spine-fit", "wall", "--spine", "right", "--wall", "#806040", "--pages", "#fffff0"],
         join(dir, "expected.png"));
  assert.deepEqual(readFileSync(saved), readFileSync(join(dir, "expected.png")),
                   "the download is what veltrano-render writes");

  // A full cover goes up in place of the pictures, with its layout. The spine on the left reads
  // the file as back | spine | front; the front faces the camera at Y 0.
  writeFileSync(join(dir, "full-cover.png"), coverPng(1270));
  writeFileSync(join(dir, "wide-cover.png"), coverPng(1300));
  await page.click("input[name=spine][value=left]");
  await page.$eval("#y", (e) => { e.value = "0"; e.dispatchEvent(new Event("input")); });
  await setValue(page, "#trimSize", "6x9in");
  await page.click("input[name=spineBy][value=pages]");
  await setValue(page, "#pageCount", "200");
  // One that is not the book's size: the service's words.
  await (await page.$("#cover")).uploadFile(join(dir, "wide-cover.png"));
  await waitError(page);
  assert.match(await errorText(page),
               /^cover: the cover is 13\.000 x 9\.250 in .* needs 12\.700 x 9\.250 in \(the file's width implies a spine of 0\.750 in\)$/);
  n = await shownCount(page);
  await (await page.$("#cover")).uploadFile(join(dir, "full-cover.png"));
  await waitIdle(page, n);
  assert.equal(await errorText(page), "");
  const sentCover = new URLSearchParams(await page.$eval("#preview", (e) => e.dataset.settings));
  for (const [field, value] of [["trim-size", "6x9in"], ["bleed", "0.125in"], ["page-count", "200"],
                                ["paper", "white"], ["box", null], ["spine-width", null],
                                ["spine-fit", null]])
    assert.equal(sentCover.get(field), value, field);
  // A cover's spine lies on its wall: the spine fit shows it, greyed, saying why.
  assert.deepEqual(await page.$eval("#spineFitGroup", (g) =>
    [g.querySelector("input:checked").value, [...g.querySelectorAll("input")].every((r) => r.disabled),
     g.title]), ["wall", true, "A full cover's spine always lies on the spine wall."]);
  const centre = await page.evaluate(async () => {
    const img = document.getElementById("preview");
    await img.decode();
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const g = canvas.getContext("2d");
    g.drawImage(img, 0, 0);
    return Array.from(g.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data);
  });
  coverColours.front.forEach((v, i) => assert.ok(Math.abs(centre[i] - v) <= 3, "front colour: " + centre));
  // Its warnings under the picture: 100 dpi is below what printers need.
  const warnings = await page.$$eval("#warnings li", (items) => items.map((i) => i.textContent));
  assert.deepEqual(warnings, ["cover: the cover is 100 dpi at its trim size; print covers need 300"]);

  // Several products: each with pictures of its own colour, stacked. The scene goes up as its
  // part, naming the pictures that go up beside it, with the shot's fields and none of the
  // single product's.
  const oneProduct = await previewBytes(page);
  const colours = { red: [220, 30, 30], blue: [30, 60, 220], green: [30, 170, 60] };
  for (const [name, rgb] of Object.entries(colours))
    writeFileSync(join(dir, name + ".png"), pngOf(60, 90, () => rgb));
  const posts = [];
  page.on("request", (r) => { if (r.method() === "POST" && r.url() === base + "render") posts.push(r); });
  // A request's body, by part: a file part as its file's name, a field as its text.
  const lastSent = () => partsOf(posts.at(-1));
  async function partsOf(r) {
    const boundary = /boundary=(.+)$/.exec(r.headers()["content-type"])[1];
    const parts = {};
    for (const chunk of (await r.fetchPostData()).split("--" + boundary).slice(1, -1)) {
      const at = chunk.indexOf("\r\n\r\n");
      const head = chunk.slice(0, at);
      const name = /name="([^"]*)"/.exec(head)[1];
      assert.ok(!(name in parts), "the part " + name + " is sent once");
      const file = /filename="([^"]*)"/.exec(head);
      parts[name] = file ? { file: file[1] } : chunk.slice(at + 4, -2);
    }
    return parts;
  }
  // The scene's products, each as the files its named parts hold; every part is one it names.
  function productsSent(parts) {
    const scene = JSON.parse(parts.scene);
    const named = new Set();
    const list = scene.products.map((p) => {
      const files = {};
      for (const slot of ["main", "side", "back", "cover"]) {
        if (!(slot in p)) continue;
        assert.ok(parts[p[slot]] && parts[p[slot]].file, "the part " + p[slot] + " is sent");
        named.add(p[slot]);
        files[slot] = parts[p[slot]].file;
      }
      return { ...p, ...files };
    });
    const pictures = Object.keys(parts).filter((k) => typeof parts[k] === "object");
    assert.deepEqual(pictures.sort(), [...named].sort(), "the pictures sent are the scene's");
    return { scene, list };
  }
  // How many opaque pixels of the preview are each colour.
  const coloursShown = () => page.evaluate(async (wanted) => {
    const img = document.getElementById("preview");
    await img.decode();
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const g = canvas.getContext("2d");
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, canvas.width, canvas.height).data;
    const counts = Object.fromEntries(Object.keys(wanted).map((k) => [k, 0]));
    for (let i = 0; i < d.length; i += 4) {
      for (const [k, c] of Object.entries(wanted))
        if (d[i + 3] === 255 && c.every((v, j) => Math.abs(d[i + j] - v) <= 30)) ++counts[k];
    }
    return counts;
  }, colours);
  const item = (i) => `#products > li:nth-child(${i})`;
  async function give(i, colour) {
    for (const slot of ["main", "side", "back"])
      await (await page.$(`${item(i)} input[data-slot=${slot}]`)).uploadFile(join(dir, colour + ".png"));
    await page.select(`${item(i)} select[data-key=shape]`, "box");
    await setValue(page, `${item(i)} input[data-key=dimensions]`, "6x9x0.9in");
  }
  n = await shownCount(page);
  await page.click("#addProduct");
  await page.click("#addProduct");
  await give(1, "red");
  await give(2, "blue");
  await page.select("#arrangement", "stack");
  await waitIdle(page, n);
  assert.equal(await errorText(page), "");
  assert.equal(await page.$eval("#picturesSet", (e) => e.disabled), true, "one product's pictures greyed");
  let sentParts = await lastSent();
  let { scene, list } = productsSent(sentParts);
  assert.equal(scene.arrangement, "stack");
  assert.deepEqual(list.map((p) => [p.main, p.side, p.back, p.shape, p.dimensions]),
                   [["red.png", "red.png", "red.png", "box", "6x9x0.9in"],
                    ["blue.png", "blue.png", "blue.png", "box", "6x9x0.9in"]]);
  assert.equal(sentParts.size, "400x300", "the shot's fields go along");
  for (const field of ["radius", "corner", "shape", "box", "spine", "spine-fit", "wall", "pages",
                       "trim-size", "page-count", "paper", "bleed", "cover", "main"])
    assert.equal(sentParts[field], undefined, field + " is the products' own");
  let shown = await coloursShown();
  assert.ok(shown.red > 100 && shown.blue > 100 && shown.green === 0, "both products show: " + JSON.stringify(shown));

  // A third; the second removed, the third moved up: the list and the scene's order follow.
  await page.click("#addProduct");
  await give(3, "green");
  n = await shownCount(page);
  await page.click(`${item(2)} button[data-act=remove]`);
  await page.click(`${item(2)} button[data-act=up]`);
  await waitIdle(page, n);
  assert.deepEqual(await page.$$eval("#products legend", (ls) => ls.map((l) => l.textContent)),
                   ["Product 1", "Product 2"]);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")),
               "Move Product 1 down", "the focus stays with the moved product");
  ({ scene, list } = productsSent(await lastSent()));
  assert.deepEqual(list.map((p) => p.main), ["green.png", "red.png"]);
  shown = await coloursShown();
  assert.ok(shown.green > 100 && shown.red > 100 && shown.blue === 0, "the two left show: " + JSON.stringify(shown));

  // A scene the service refuses: its words, until the product is one it takes.
  await setValue(page, `${item(1)} input[data-key=dimensions]`, "6x9");
  await waitError(page);
  assert.equal(await errorText(page), "the part \"scene\": product 1 \"dimensions\" needs WxHxD and " +
               "a unit (in, mm or cm), for example 6x9x0.9in or 135x190x14mm, not \"6x9\"");
  assert.ok(await page.$eval("#preview", (e) => e.classList.contains("stale")), "old preview marked");
  n = await shownCount(page);
  await setValue(page, `${item(1)} input[data-key=dimensions]`, "6x9x0.9in");
  await waitIdle(page, n);
  assert.equal(await errorText(page), "");

  // A product's spine side, wall colour and own place, and a slipcase's colour, reach the scene
  // as a scene file spells them; each step adds to the one before.
  const plainScene = (await lastSent()).scene;
  const field = (key) => `${item(1)} [data-key=${key}]`;
  const pictured = (colour) => ({ main: colour + ".png", side: colour + ".png", back: colour + ".png",
                                  shape: "box", dimensions: "6x9x0.9in" });
  const own = { spine: "right", wall: "#806040" };
  const placed = { ...own, place: { x: 250, turn: -20 } };
  for (const [what, act, first, sceneKeys] of [
    ["spine right", () => page.select(field("spine"), "right"), { spine: "right" }, { arrangement: "stack" }],
    ["a wall colour", async () => {
      await page.select(field("walls"), "colour");
      await setValue(page, field("wall"), "#806040");
    }, own, { arrangement: "stack" }],
    ["a place of its own", async () => {
      await page.click(field("place"));
      await setValue(page, field("place-x"), "250");
      await setValue(page, field("place-turn"), "-20");
    }, placed, { arrangement: "stack" }],
    // A slipcase holds every product: the place stays, greyed and not sent.
    ["a slipcase's colour", async () => {
      await page.select("#arrangement", "slipcase");
      await page.select("#caseKind", "colour");
      await setValue(page, "#case", "#204060");
    }, own, { arrangement: "slipcase", case: "#204060" }],
    ["no slipcase, no case", () => page.select("#arrangement", "stack"), placed, { arrangement: "stack" }],
  ]) {
    n = await shownCount(page);
    await act();
    await waitIdle(page, n);
    assert.equal(await errorText(page), "", what);
    ({ scene, list } = productsSent(await lastSent()));
    const { products: _, ...sceneOwn } = scene;
    assert.deepEqual(sceneOwn, sceneKeys, what);
    assert.deepEqual(list, [{ ...pictured("green"), ...first }, pictured("red")], what);
    const inCase = sceneKeys.arrangement === "slipcase";
    assert.deepEqual(await page.$eval(field("place"), (c) => [c.disabled, c.title]),
                     inCase ? [true, "A slipcase holds every product: none has a place of its own in it."]
                            : [false, ""], what);
    assert.equal(await page.$eval("#caseRow", (r) => r.hidden), !inCase, what);
    assert.equal(await page.$eval(`${item(1)} [data-note=place]`, (e) => e.hidden), !("place" in first), what);
  }
  shown = await coloursShown();
  assert.ok(shown.green > 100 && shown.red > 100, "the placed product and the other show: " + JSON.stringify(shown));
  // A place the service refuses (through the other product): its words, as it answers the same
  // request, until the place is one it takes.
  await setValue(page, field("place-x"), "0");
  await waitError(page);
  const form = new FormData();
  for (const [name, v] of Object.entries(await lastSent()))
    if (typeof v === "string") form.append(name, v);
    else form.append(name, new Blob([readFileSync(join(dir, v.file))]), v.file);
  const refused = await fetch(base + "render", { method: "POST", body: form });
  assert.equal(refused.status, 400);
  assert.match(await errorText(page), /pass through each other/);
  assert.equal(await errorText(page), (await refused.json()).error);
  n = await shownCount(page);
  await setValue(page, field("place-x"), "250");
  await waitIdle(page, n);
  assert.equal(await errorText(page), "");
  // Back at their defaults they send nothing: the scene is the text it was.
  n = await shownCount(page);
  await page.click(field("place"));
  await page.select(field("walls"), "auto");
  await page.select(field("spine"), "left");
  await waitIdle(page, n);
  assert.equal((await lastSent()).scene, plainScene);

  // With the list empty again the page makes the one product's shot as before.
  n = await shownCount(page);
  await page.click(`${item(2)} button[data-act=remove]`);
  await page.click(`${item(1)} button[data-act=remove]`);
  await waitIdle(page, n);
  assert.equal(await page.$eval("#picturesSet", (e) => e.disabled), false);
  const again = await previewBytes(page);
  assert.equal(again.settings, oneProduct.settings);
  assert.equal(again.base64, oneProduct.base64);
  assert.equal("scene" in (await lastSent()), false);

  // The product's defaults, on a page of its own: the original box keeps its round corner and
  // its spine picture round the outline, any other product has square corners and the spine on
  // its wall, as the command line gives them. Neither is sent until the user sets it; what the
  // product would leave unused is greyed with the reason, so no choice of shape is refused.
  const fresh = await browser.newPage();
  fresh.on("pageerror", (e) => problems.push(e.message));
  await fresh.goto(base, { waitUntil: "load" });
  await waitIdle(fresh, 0);
  n = await shownCount(fresh);
  await (await fresh.$("#main")).uploadFile(join(dir, "cover.png"));
  await (await fresh.$("#side")).uploadFile(join(dir, "spine.png"));
  await waitIdle(fresh, n);
  // Each group of controls as shown, by selector; one greyed gives its reason, one in use none.
  const greyedOf = (selectors) => fresh.evaluate((selectors) => selectors.map((selector) => {
    const group = document.querySelector(selector);
    const controls = [...group.querySelectorAll("input, select")];
    const off = controls.filter((c) => c.disabled).length;
    if (off === 0 && !group.title) return "";
    return off === controls.length && group.title && controls.every((c) => c.title === group.title)
      ? group.title : "greyed in part, or without its reason";
  }), selectors);
  const productShown = async () => {
    const [fitGreyed, spineGreyed, wallGreyed, cornerGreyed] =
      await greyedOf(["#spineFitGroup", "#spineGroup", "#wallRow", "#cornerGroup"]);
    return { ...await fresh.evaluate(() => ({
      radius: document.getElementById("radius").value,
      radiusOut: document.getElementById("radiusOut").value,
      fit: document.querySelector("input[name=spineFit]:checked").value })),
      fitGreyed, spineGreyed, wallGreyed, cornerGreyed };
  };
  // The shot an act brings, which the service must take: its fields and its parts.
  async function shotOf(act) {
    const k = await shownCount(fresh);
    const answered = fresh.waitForResponse((r) => r.url().startsWith(base + "render"));
    await act();
    const answer = await answered;
    if (answer.status() !== 200) assert.fail(answer.status() + ": " + await answer.text());
    await waitIdle(fresh, k);
    assert.equal(await errorText(fresh), "");
    const r = answer.request();
    return { shot: await previewBytes(fresh), parts: r.method() === "POST" ? await partsOf(r) : {} };
  }
  // The preview after an act, which must be the one-shot run's bytes for its settings and the
  // pictures that went up (the service's default is a book: a shape not sent is a book).
  async function oneShot(act) {
    const { shot, parts } = await shotOf(act);
    const sent = new URLSearchParams(shot.settings);
    const pictures = Object.fromEntries(["main", "side", "back", "environment"].filter((slot) => parts[slot])
                                          .map((slot) => [slot, parts[slot].file]));
    const out = join(dir, "one-shot.png");
    render([...Object.entries(pictures).flatMap(([slot, file]) => ["--" + slot, join(dir, file)]),
            ...(sent.has("shape") ? [] : ["--shape", "book"]),
            ...[...sent].flatMap(([key, v]) => ["--" + key, v])], out);
    assert.deepEqual(Buffer.from(shot.base64, "base64"), readFileSync(out), "veltrano-render's bytes");
    return { sent, pictures, shot };
  }
  const chooseShape = (shape) => oneShot(() => fresh.click(`input[name=shape][value=${shape}]`));
  const around = "With the spine around, its picture covers every wall: choose \u201cSpine on its wall\u201d " +
                 "for a spine side and a wall colour.";
  const square = "Square corners: a corner radius above 0 rounds one.";
  let sentNow = (await chooseShape("box")).sent;
  assert.deepEqual(await productShown(), { radius: "2", radiusOut: "2", fit: "around", fitGreyed: "",
                                           spineGreyed: around, wallGreyed: around, cornerGreyed: "" });
  assert.deepEqual([sentNow.get("shape"), sentNow.get("radius"), sentNow.get("spine-fit")], ["box", null, null]);
  sentNow = (await chooseShape("book")).sent;
  assert.deepEqual(await productShown(), {
    radius: "0", radiusOut: "0", fit: "wall",
    fitGreyed: "A book's spine picture always lies whole on its spine wall.", spineGreyed: "",
    wallGreyed: "", cornerGreyed: square });
  for (const field of ["shape", "radius", "spine-fit"]) assert.equal(sentNow.get(field), null, field);
  assert.equal(sentNow.get("corner"), "right");
  // A radius the user set stays the user's: sent with the shapes that take it, and kept, greyed
  // and not sent, with a case, whose corners are its own.
  await chooseShape("box");
  n = await shownCount(fresh);
  await fresh.$eval("#radius", (e) => { e.value = "20"; e.dispatchEvent(new Event("input")); });
  await waitIdle(fresh, n);
  const caseCorners = "A DVD case's corners are rounded as a case's are.";
  for (const [shape, why] of [["book", ""], ["hardcover", ""], ["dvd-case", caseCorners], ["book", ""]]) {
    sentNow = (await chooseShape(shape)).sent;
    const shown = await productShown();
    assert.deepEqual([shown.radius, shown.radiusOut, ...await greyedOf(["#radiusRow", "#cornerGroup"])],
                     ["20", "20", why, why], shape);
    assert.equal(sentNow.get("radius"), why ? null : "20", shape);
  }

  // Looks: each sets the studio's controls to what the service's look sets, and sends only what
  // differs from it: a physical one no light or gloss, the studio look none of a physical one's.
  // Each preview is veltrano-render's bytes.
  const lookShown = () => fresh.evaluate(() => {
    const value = (id) => document.getElementById(id).value;
    const kind = value("background");
    return {
      light: value("light"), gloss: value("gloss"), reflection: value("reflection"), shadow: value("shadow"),
      background: kind === "none" ? "none"
        : kind === "colour" ? value("backgroundTop") : value("backgroundTop") + ":" + value("backgroundBottom"),
      frame: document.querySelector("input[name=frame]:checked").value,
      finish: value("finish"), environment: value("environment"),
      "environment-turn": value("environmentTurn"), exposure: value("exposure"),
    };
  });
  const slide = (page, id, v) => page.$eval(id, (e, v) => { e.value = v; e.dispatchEvent(new Event("input")); }, v);
  const lookOf = (look) => oneShot(() => fresh.select("#look", look));
  // The studio look's own light and gloss, which a physical look takes away.
  const studioShot = async () => { await slide(fresh, "#light", "40"); await slide(fresh, "#gloss", "20"); };
  const { sent: studioSent } = await oneShot(studioShot);
  const beforeLooks = await lookShown();
  assert.deepEqual([studioSent.get("light"), studioSent.get("gloss"), studioSent.get("look")], ["40", "20", null]);
  const physical = { light: "0", gloss: "0", frame: "studio", finish: "gloss", environment: "softbox",
                     "environment-turn": "0", exposure: "0" };
  // [look, the controls it sets, of those what is still sent]
  for (const [look, sets, stillSent] of [
    ["photo", { ...physical, shadow: "60", reflection: "12" }, { background: beforeLooks.background }],
    ["catalogue", { ...physical, shadow: "45", reflection: "0", background: "#ffffff" }, {}],
    ["dark", { ...physical, shadow: "50", reflection: "25", background: "#222428:#0c0d0f" }, {}],
  ]) {
    const { sent } = await lookOf(look);
    assert.deepEqual(await lookShown(), { ...beforeLooks, ...sets }, look + " shown");
    assert.equal(sent.get("look"), look);
    for (const key of Object.keys(sets)) assert.equal(sent.get(key), stillSent[key] ?? null, look + " " + key);
  }
  // The studio look leaves what the dark look set, and sends it as it always did.
  const { sent: studioAgain } = await lookOf("studio");
  assert.equal(studioAgain.toString(), new URLSearchParams({
    ...Object.fromEntries(studioSent), light: "0", gloss: "0", reflection: "25", shadow: "50",
    background: "#222428:#0c0d0f", frame: "studio" }).toString());
  // A photo with a finish, an environment, a turn, an exposure and a shadow of the user's own.
  const { shot: photoPlain } = await lookOf("photo");
  const { sent: photoSent, shot: photoShot } = await oneShot(async () => {
    await fresh.select("#finish", "metallic");
    await fresh.select("#environment", "window");
    for (const [id, v] of [["#environmentTurn", "90"], ["#exposure", "0.5"], ["#shadow", "30"]])
      await slide(fresh, id, v);
  });
  for (const [key, v] of [["look", "photo"], ["finish", "metallic"], ["environment", "window"],
                          ["environment-turn", "90"], ["exposure", "0.5"], ["shadow", "30"],
                          ["light", null], ["gloss", null], ["reflection", null], ["frame", null]])
    assert.equal(photoSent.get(key), v, "photo " + key);
  assert.notEqual(photoShot.base64, photoPlain.base64, "the finish and the environment show");
  // Greyed exactly where the service refuses the setting, asked for it alone beside the look,
  // and never sent there.
  // [setting, its control, the service asked for it]
  const lookTaken = [
    ["light", "#lightRow", "light=40"], ["gloss", "#glossRow", "gloss=20"],
    ["finish", "#finishRow", "finish=matte"], ["environment", "#environmentRow", "environment=tent"],
    ["environment-turn", "#environmentTurnRow", "environment-turn=90"],
    ["exposure", "#exposureRow", "exposure=0.5"],
  ];
  for (const look of ["studio", "photo", "catalogue", "dark"]) {
    const { sent } = await lookOf(look);
    const greyed = await greyedOf(lookTaken.map(([, control]) => control));
    for (const [i, [key, , ask]] of lookTaken.entries()) {
      const answer = await fetch(base + `render?look=${look}&${ask}&size=40x30`);
      assert.ok([200, 400].includes(answer.status), look + " " + ask + ": " + answer.status);
      assert.equal(greyed[i] === "", answer.status === 200, `${look} ${key}: greyed as the service refuses it (${greyed[i]})`);
      if (greyed[i]) assert.equal(sent.get(key), null, `${look} ${key}: not sent`);
    }
  }
  // An environment file of the user's lights a physical look: it goes up as the part
  // "environment" in place of the menu's name, Clear puts the menu's back, a file that is none
  // shows the service's words, and a look starts in its own environment again.
  writeFileSync(join(dir, "room.hdr"), hdrOf(64, 32));
  const environmentInput = await fresh.$("#environmentFile");
  const { shot: softbox } = await lookOf("photo");
  const { sent: roomSent, pictures: roomParts, shot: room } =
    await oneShot(() => environmentInput.uploadFile(join(dir, "room.hdr")));
  assert.equal(roomParts.environment, "room.hdr");
  assert.equal(roomSent.get("environment"), null, "the menu's name is not sent beside the file");
  assert.notEqual(room.base64, softbox.base64, "the file lights the product");
  assert.match((await greyedOf(["#environmentRow"]))[0], /Clear/);
  const { pictures: clearedParts, shot: cleared } = await oneShot(() => fresh.click("#environmentClear"));
  assert.equal(clearedParts.environment, undefined);
  assert.equal(cleared.base64, softbox.base64);
  assert.deepEqual(await greyedOf(["#environmentRow"]), [""]);
  await environmentInput.uploadFile(join(dir, "broken.png"));
  await waitError(fresh);
  const notHdr = new FormData();
  notHdr.append("look", "photo");
  notHdr.append("environment", new Blob([readFileSync(join(dir, "broken.png"))]), "broken.png");
  const notHdrAnswer = await fetch(base + "render", { method: "POST", body: notHdr });
  assert.equal(notHdrAnswer.status, 400);
  assert.equal(await errorText(fresh), (await notHdrAnswer.json()).error);
  const { pictures: darkParts } = await lookOf("dark");
  assert.equal(darkParts.environment, undefined);
  assert.equal(await fresh.$eval("#environmentFile", (e) => e.value), "");

  // Back at the studio look's settings, its request is the one it was before any look.
  const { sent: restored } = await oneShot(async () => {
    await fresh.select("#look", "studio");
    for (const id of ["reflection", "shadow"]) await slide(fresh, "#" + id, beforeLooks[id]);
    await fresh.select("#background", "none");
    await fresh.click("input[name=frame][value=box]");
    await studioShot();
  });
  assert.equal(restored.toString(), studioSent.toString());

  // The shapes are the service's own, in the single product's choices and in a new list item's.
  const shapes = (await (await fetch(base + "openapi.json")).json())
    .paths["/render"].get.parameters.find((p) => p.name === "shape").schema.enum;
  assert.ok(shapes.includes("dvd-case"), "the service names its shapes: " + shapes);
  assert.deepEqual(await fresh.$$eval("input[name=shape]", (rs) => rs.map((r) => r.value)), shapes);
  assert.deepEqual(await fresh.$eval("#productTemplate", (t) =>
    [...t.content.querySelectorAll("select[data-key=shape] option")].map((o) => o.value)), shapes);
  assert.equal(await fresh.$eval("input[name=shape][value=dvd-case]", (r) => r.parentElement.textContent.trim()),
               "DVD case", "each shape has its words");
  // Whether the service takes a setting on a shape, asked for it alone: fields in a query, a
  // picture as a scene's product's (a part "p").
  async function serviceTakes(shape, ask) {
    let answer;
    if (typeof ask === "string") {
      answer = await fetch(base + `render?shape=${shape}&${ask}&size=40x30`);
    } else {
      const form = new FormData();
      form.append("size", "40x30");
      form.append("scene", JSON.stringify({ products: [{ shape, ...ask }] }));
      if (Object.values(ask).includes("p")) form.append("p", new Blob([readFileSync(join(dir, "red.png"))]), "red.png");
      answer = await fetch(base + "render", { method: "POST", body: form });
    }
    assert.ok([200, 400].includes(answer.status), shape + " " + JSON.stringify(ask) + ": " + answer.status);
    return answer.status === 200;
  }
  // Every shape renders, with the controls greyed exactly where the service refuses what they
  // would send; each holds a value the user set, sent exactly where the shape takes it, and
  // again after a shape that left it unused.
  // [setting, its control, sent where taken, where not, the service asked for it alone]
  const settingsTaken = [
    ["radius", "#radiusRow", "20", null, "radius=20"],
    ["corner", "#cornerGroup", "left", "right", "radius=20&corner=left"],
    ["pages", "#pagesRow", "#fffff0", null, "pages=%23fffff0"],
    ["spine-fit", "#spineFitGroup", "wall", null, "spine-fit=around"],
    ["spine", "#spineGroup", "right", null, "spine-fit=wall&spine=right"],
    ["side", "#sideDrop", "spine.png", null, { side: "p" }],
    ["back", "#backDrop", "red.png", null, { back: "p" }],
  ];
  await chooseShape("box");
  n = await shownCount(fresh);
  for (const control of ["input[name=spineFit][value=wall]", "input[name=spine][value=right]",
                         "input[name=corner][value=left]"]) await fresh.click(control);
  await setValue(fresh, "#pages", "#fffff0");
  await (await fresh.$("#back")).uploadFile(join(dir, "red.png"));
  await waitIdle(fresh, n);
  assert.equal((await chooseShape("dvd-case")).sent.get("shape"), "dvd-case");
  for (const shape of [...shapes, "box"]) {
    const { sent, pictures } = await chooseShape(shape);
    const greyed = await greyedOf(settingsTaken.map(([, control]) => control));
    for (const [i, [key, , taken, untaken, ask]] of settingsTaken.entries()) {
      const takes = await serviceTakes(shape, ask);
      assert.equal(greyed[i] === "", takes, `${shape} ${key}: greyed as the service refuses it (${greyed[i]})`);
      const value = key === "side" || key === "back" ? pictures[key] ?? null : sent.get(key);
      assert.equal(value, takes ? taken : untaken, `${shape} ${key}: sent where taken`);
    }
  }
  // The same for a list item's own.
  n = await shownCount(fresh);
  await fresh.click("#addProduct");
  for (const [slot, file] of [["main", "cover.png"], ["side", "spine.png"], ["back", "red.png"]])
    await (await fresh.$(`${item(1)} input[data-slot=${slot}]`)).uploadFile(join(dir, file));
  await fresh.select(`${item(1)} select[data-key=spine]`, "right");
  await waitIdle(fresh, n);
  const itemTaken = [
    ["spine", ".row:has(> [data-key=spine])", "right", { spine: "right" }],
    ["side", "label:has(> [data-slot=side])", "spine.png", { side: "p" }],
    ["back", "label:has(> [data-slot=back])", "red.png", { back: "p" }],
  ];
  for (const shape of [...shapes, "box"]) {
    const { parts } = await shotOf(() => fresh.select(`${item(1)} select[data-key=shape]`, shape));
    const [sent] = productsSent(parts).list;
    assert.equal(sent.shape, shape);
    const greyed = await greyedOf(itemTaken.map(([, control]) => `${item(1)} ${control}`));
    for (const [i, [key, , taken, ask]] of itemTaken.entries()) {
      const takes = await serviceTakes(shape, ask);
      assert.equal(greyed[i] === "", takes, `product ${shape} ${key}: greyed as the service refuses it (${greyed[i]})`);
      assert.equal(sent[key] ?? null, takes ? taken : null, `product ${shape} ${key}: sent where taken`);
    }
  }
  await fresh.close();
  assert.deepEqual(problems, [], "no script errors");
  console.log("page test passed");
} finally {
  if (browser) await browser.close();
  service.child.kill("SIGTERM");
  rmSync(dir, { recursive: true, force: true });
}
