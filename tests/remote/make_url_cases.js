// Writes url_cases.json: what node's WHATWG URL parser gives for each input, the table the URL tests check
// our parser against. Run once with `node make_url_cases.js > url_cases.json`; node is not needed by the tests.
const inputs = [
  "ftp://127.1:21/", "ftp://0x7f.1:21/", "ftp://bücher.de:21/", "ftp://[::1]:2121/", "ftp://[::ffff:127.0.0.1]:21/",
  "ftp://[fe80::1%25eth0]:21/", "ftp://EXAMPLE.com:21/", "http://EXAMPLE.com:80/", "HTTPS://Example.COM:443/dav",
  "https://example.com:8443/a/./b/../c/", "http://0x7f000001/", "http://017700000001/", "http://127.0.0.1.:81/",
  "http://256.0.0.1/", "http://1.2.3.4.5/", "http://0xffffffff/", "http://4294967296/", "http://1.2.65536/",
  "http://[1:0:0:0:0:0:0:8]/", "http://[0:0:0:0:0:0:0:0]/", "http://[1:0:0:2:0:0:0:3]/", "http://[1::2::3]/",
  "http://[1:2:3:4:5:6:7:8:9]/", "http://[::1.2.3.04]/", "http://[::127.0.0.1.]/", "http://[1:2:3:4:5:6:1.2.3.4]/",
  "http://ex%41mple.com/", "http://ex%2Fample/", "http://exa mple/", "http://a<b/", "http://xn--bcher-kva.de/",
  "http://Bücher.DE/", "http://faß.de/", "http://user:pa ss@host/", "http://@host/", "http://user@/",
  "http://host:/", "http://host:65535/", "http://host:65536/", "http://host:0x50/", "http://host/a%2Fb/%2e%2E/c",
  "http://host/a b/{c}?q r'#f g`", "http://host?", "http://host#", "http://host/?#", "http:\\\\host\\a\\b",
  "http:host/x", "  http://host/\t\n  ", "http://host/.%2e/x/%2e", "webdav://host/", "WebDAV://host/",
  "ftp:/host/p", "host:21", "example.com", "http://a.b-.c/", "http://-a.b/", "http://ab--cd.com/",
  "http://ﬁ.com/", "http://xn--a.com/", "http://a..b/", "http://.a/", "http://%F0%9F%98%80.com/",
  "http://h/a^b|c[d]", "http://h/?a^b|c`{}", "http://h/#a^b|{}#", "http://u^|[@h/", "http://h/a%zz",
  "http://a@b@h/", "http://u:p:q@h/", "http://%ff.com/", "http://1.2.3.09/", "http://0..0x300/", "http://09.2.3.4/", "https://s3.EU-West-1.amazonaws.com/",
];
const rows = inputs.map((input) => {
  try {
    const url = new URL(input);
    return { input, href: url.href, host: url.hostname };
  } catch (error) {
    return { input, href: null, host: null };
  }
});
const bases = ["http://h/a/b/c?q#f"];
const refs = ["d", "./d", "../d", "../../../d", "/d", "//other/x", "?y", "#g", "", "https://x/y", "..", "."];
const resolved = refs.map((reference) => ({ base: bases[0], reference, href: new URL(reference, bases[0]).href }));
// FTP hosts as a saved FTP server normalizes them (the URL's host without brackets) and the target of the
// connection {host, port 21, username "demo", security "explicit", root ""}.
const crypto = require("crypto");
const ftpHosts = ["127.1", "0x7f.1", "bücher.de", "[::ffff:127.0.0.1]", "::FFFF:127.0.0.1", "EXAMPLE.com",
  " Example.COM ", "[fe80::1%25eth0]", "[::1]", "::1", "ex%41mple.com", "192.168.000.001"];
const ftp = ftpHosts.map((host) => {
  const trimmed = host.trim();
  const inner = trimmed.startsWith("[") ? trimmed.slice(1, -1) : trimmed;
  try {
    const url = new URL("ftp://" + (inner.includes(":") ? "[" + inner + "]" : inner) + ":21/");
    const normalized = url.hostname.replace(/^\[|\]$/g, "");
    const identity = JSON.stringify({ host: normalized, port: 21, username: "demo", security: "explicit", root: "" });
    return { host, normalized, target: "ftp:" + crypto.createHash("sha256").update(identity).digest("hex") };
  } catch (error) {
    return { host, normalized: null, target: null };
  }
});
// WebDAV endpoints as a saved WebDAV server normalizes them, and the target with the username "u".
const davEndpoints = ["webdavs://Example.COM:443/dav", "davs://example.com/dav/", "dav://h/", "webdav://h:8080/x//",
  "WebDAV://h/", "https://EXAMPLE.com", "http://h/a%20b/", "http://bücher.de/dav", "https://[::1]:8443/",
  "http://h/a/./b/../c", "http://h/%2F/", "http://h/?", "http://h/#", "http://u@h/", "ftp://h/", "h/dav",
  " https://h/dav ", "http://127.1/", "http://h/a%FF/"];
const dav = davEndpoints.map((endpoint) => {
  let text = endpoint.trim();
  for (const [from, to] of [["davs://", "https://"], ["webdavs://", "https://"], ["dav://", "http://"],
                            ["webdav://", "http://"]]) {
    if (text.startsWith(from)) { text = to + text.slice(from.length); break; }
  }
  try {
    const url = new URL(text);
    if (!["http:", "https:"].includes(url.protocol) || url.username || url.password || url.href.includes("?") ||
        url.href.includes("#")) return { endpoint, normalized: null, target: null };
    url.pathname = url.pathname.replace(/\/+$/, "") + "/";
    for (const segment of url.pathname.split("/").filter((s) => s)) {
      const decoded = decodeURIComponent(segment);
      if (decoded === "." || decoded === ".." || /[\/\u0000-\u001f\u007f-\u009f]/.test(decoded)) throw new Error();
    }
    const normalized = url.href;
    const digest = crypto.createHash("sha256").update(Buffer.concat([Buffer.from(normalized), Buffer.from([0]),
      Buffer.from("u")])).digest("hex");
    return { endpoint, normalized, target: "webdav:" + digest };
  } catch (error) {
    return { endpoint, normalized: null, target: null };
  }
});
process.stdout.write(JSON.stringify({ parse: rows, resolve: resolved, ftp, dav }, null, 1) + "\n");
