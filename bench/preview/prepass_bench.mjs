// The package pre-pass of document previews (checkPackage of ui/src/preview/zipGuard.ts: the central
// directory read and every member inflated once through the web view's "deflate-raw" DecompressionStream
// with a running count and the entity scan) over a 60 MiB ".docx" and a 60 MiB ".xlsx", in the real
// program's web view, beside `unzip -p <file> > /dev/null` on the same files.
//
// The pre-pass runs in the page on bytes already loaded there, as the preview loader hands them over; the
// load itself (the local-file scheme) is timed once and shown apart. The pre-pass is the module's own code,
// its types stripped by the TypeScript compiler, given to the page as part of the driver's script (the
// page's policy runs no code made from text). Both sides run $PLOVIK_BENCH_REPETITIONS times (default 5),
// one after the other, and the medians are compared, so a change in the machine's load falls on both.
//
// The files are made once by a short Python script, the same bytes on every run: each holds the parts of
// its kind (content types, relationships, the document or the workbook, its sheet and shared strings) with
// large XML parts, and pictures of pseudo-random bytes that fill it up to 60 MiB, all deflated at level 6,
// as office programs write them; every member stays under the pre-pass's limits, so it inflates them all.
// Runs as a node:test file under tests/e2e/run.sh (see compare_prepass_with_unzip.sh).
import { after, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { inPage, launch, makeRoot, removeRoot } from "../../tests/e2e/harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.join(here, "../../ui");
const ROUNDS = Number(process.env.PLOVIK_BENCH_REPETITIONS || 5);
const SIZE = 60 * 1024 * 1024;

const dirs = makeRoot("plovik-bench-prepass");
const results = [];
after(() => {
  removeRoot(dirs);
  if (results.length > 0) console.log(`\n${results.join("\n")}\n`);
});

const MAKE_PACKAGES = String.raw`
import os, random, sys, zipfile, zlib
folder, size = sys.argv[1], int(sys.argv[2])
STAMP = (2024, 1, 1, 0, 0, 0)
def member(archive, name, data):
    info = zipfile.ZipInfo(name, STAMP)
    info.compress_type = zipfile.ZIP_DEFLATED
    archive.writestr(info, data, compresslevel=6)
def fill(archive, parts, media_folder, extension, seed):
    written = sum(len(zlib.compress(data, 6)) for _, data in parts)
    for name, data in parts:
        member(archive, name, data)
    source = random.Random(seed)
    index = 1
    while written < size:
        picture = source.randbytes(min(2 << 20, size - written))
        member(archive, "%s/image%d.%s" % (media_folder, index, extension), picture)
        written += len(picture)
        index += 1
words = random.Random(1)
VOCABULARY = ["file", "folder", "archive", "preview", "window", "pane", "copy", "move", "rename", "search"]
rels = b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="%s"/></Relationships>'

paragraphs = []
length = 0
while length < 10 << 20:
    text = " ".join(words.choice(VOCABULARY) for _ in range(40))
    paragraphs.append('<w:p><w:r><w:t xml:space="preserve">%s</w:t></w:r></w:p>' % text)
    length += len(paragraphs[-1])
document = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
            + "".join(paragraphs) + "</w:body></w:document>").encode()
with zipfile.ZipFile(os.path.join(folder, "report.docx"), "w") as archive:
    fill(archive, [
        ("[Content_Types].xml", b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Default Extension="jpeg" ContentType="image/jpeg"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>'),
        ("_rels/.rels", rels % b"word/document.xml"),
        ("word/document.xml", document),
    ], "word/media", "jpeg", 2)

strings = ["%s %d" % (words.choice(VOCABULARY), n) for n in range(20000)]
shared = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="%d" uniqueCount="%d">' % (len(strings), len(strings))
          + "".join("<si><t>%s</t></si>" % s for s in strings) + "</sst>").encode()
rows = []
row = 0
length = 0
while length < 40 << 20:
    row += 1
    cells = '<c r="A%d" t="s"><v>%d</v></c>' % (row, row % len(strings))
    cells += "".join('<c r="%s%d"><v>%d.%02d</v></c>' % (column, row, words.randrange(100000), words.randrange(100)) for column in "BCDEFGHIJ")
    rows.append('<row r="%d">%s</row>' % (row, cells))
    length += len(rows[-1])
sheet = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
         + "".join(rows) + "</sheetData></worksheet>").encode()
with zipfile.ZipFile(os.path.join(folder, "figures.xlsx"), "w") as archive:
    fill(archive, [
        ("[Content_Types].xml", b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>'),
        ("_rels/.rels", rels % b"xl/workbook.xml"),
        ("xl/workbook.xml", b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Figures" sheetId="1" r:id="rId1"/></sheets></workbook>'),
        ("xl/_rels/workbook.xml.rels", b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>'),
        ("xl/sharedStrings.xml", shared),
        ("xl/worksheets/sheet1.xml", sheet),
    ], "xl/media", "png", 3)
`;

/** The pre-pass module as a script body that leaves `checkPackage` in `exports`. */
function prepassScript() {
  const require = createRequire(path.join(ui, "package.json"));
  const ts = require("typescript");
  const source = fs.readFileSync(path.join(ui, "src/preview/zipGuard.ts"), "utf8");
  const { outputText } = ts.transpileModule(source, {
    compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2022 },
  });
  return `const exports = {};\n${outputText}\n`;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** The wall time of `unzip -p <file> > /dev/null`, in milliseconds. */
function unzipTime(file) {
  const start = process.hrtime.bigint();
  const run = spawnSync("sh", ["-c", 'unzip -p "$1" > /dev/null', "sh", file], { stdio: "ignore" });
  const time = Number(process.hrtime.bigint() - start) / 1e6;
  assert.equal(run.status, 0, `unzip -p ${file} failed`);
  return time;
}

describe("package pre-pass against unzip -p", () => {
  it("a 60 MiB .docx and .xlsx", async (t) => {
    const folder = path.join(dirs.fixtures, "documents");
    fs.mkdirSync(folder, { recursive: true });
    execFileSync("python3", ["-c", MAKE_PACKAGES, folder, String(SIZE)]);
    const started = await launch(t, { dirs });
    if (!started) return;
    const { browser } = started;
    const script = prepassScript();
    for (const name of ["report.docx", "figures.xlsx"]) {
      const file = path.join(folder, name);
      const loaded = await inPage(
        browser,
        `const started = performance.now();
         const response = await fetch(window.__PLOVIK_IPC__.fileUrl(args[0]));
         window.__benchBytes = new Uint8Array(await response.arrayBuffer());
         return { ms: performance.now() - started, bytes: window.__benchBytes.length };`,
        file,
      );
      assert.equal(loaded.bytes, fs.statSync(file).size, `the page loaded ${JSON.stringify(loaded)}`);
      const ours = [];
      const theirs = [];
      for (let round = 0; round < ROUNDS; round++) {
        const answer = await inPage(
          browser,
          `${script}
           const started = performance.now();
           await exports.checkPackage(window.__benchBytes, "could not be read");
           return { ms: performance.now() - started };`,
        );
        assert.equal(typeof answer.ms, "number", `the pre-pass failed: ${JSON.stringify(answer)}`);
        ours.push(answer.ms);
        theirs.push(unzipTime(file));
      }
      await inPage(browser, "window.__benchBytes = undefined; return true;");
      const inflated = execFileSync("unzip", ["-Zt", file], { encoding: "utf8" });
      const a = median(ours);
      const b = median(theirs);
      const line =
        `${name.padEnd(13)} pre-pass ${a.toFixed(1).padStart(7)} ms vs unzip -p ${b.toFixed(1).padStart(7)} ms   ` +
        `ratio ${(a / b).toFixed(2)}   (loading into the page ${loaded.ms.toFixed(0)} ms; ${inflated.trim()})`;
      t.diagnostic(line);
      results.push(line);
    }
  });
});
