#!/usr/bin/env node
// Writes vesk-core/tests/data/url-oracle.txt: what the WHATWG `URL` class of
// Node.js makes of a table of awkward inputs and of a few thousand seeded
// mutations of them. The URL parser's unit test compares its own answers
// with this file, so the test needs no JavaScript runtime.
//
//   node vesk-core/tools/url-oracle.mjs [output]
//
// The output is deterministic for a given Node.js version (recorded in the
// file's header): the mutations come from a fixed-seed generator.
//
// Hosts go through IDNA in our parser by way of libidn2, which applies
// IDNA2008's rules after the UTS #46 mapping and so refuses some hosts that
// the standard maps. Such cases are kept and marked "idn2" with the reason;
// the test expects our parser to refuse exactly those, with "invalid
// international domain name". The marking rules are in libidn2Refusal().

import { domainToUnicode } from 'node:url';
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const output = process.argv[2] ?? join(here, '..', 'tests', 'data', 'url-oracle.txt');

const long = (s, n) => s.repeat(n);

const awkward = [
  // Schemes, relative texts and the server address forms.
  '', ' ', ':', '://h', 'h', 'localhost', 'localhost:7443', 'host:7443', '/path', '//h/x',
  '1http://h', '+a://h', 'a+b-c.d://h', 'HTTPS://H', 'QUIC://H', 'Vesk+QUIC://Host', 'vesk+tls://h',
  'vesk://Example.COM', 'quic://Example.COM', 'https://Example.COM', 'http://h', 'https://h:443',
  'https://h/@Team/art', 'https://h/repos/team', 'https://h/?repo=b', 'https://h/?Repo=b&repo=c',
  'https://h/?a=1&repo=+Team+&repo=x', 'quic://Host/@A?Repo=B#frag',
  'mailto:x@y', 'data:text/plain,hi', 'urn:isbn:1', 'a:', 'a:?q', 'a:#f', 'a:b c', 'a:b ?c', 'a:b #c',
  'a:/b/../c', 'a:/.//x', 'a:/..//x', 'web+demo:/.//not-a-host/', 'a:\u00e9\u0001',
  'https://', 'https://#x', 'https://?x', 'https://:443', 'https:///h', 'https:h', 'https:/h',
  'https:\\\\h\\x', 'https:////h/', 'quic:h', 'quic:/h', 'quic:///h', 'quic:////h', 'quic://',
  'quic://h:', 'quic:///x', 'quic://:7444', 'quic://u@:7444', 'vesk+quic://h/a\\b',
  // Ports.
  'https://h:/', 'https://h:0', 'https://h:007443', 'https://h:65535', 'https://h:65536',
  'https://h:99999999999', 'https://h:7z', 'https://h:-1', 'https://h: 1', 'quic://h:443',
  'https://h:0443', 'ws://h:80', 'wss://h:443', 'http://h:80', 'ftp://h:21', 'quic://h:99999',
  'vesk://h:7443', `https://h:${long('0', 40)}1`,
  // Credentials.
  'https://user:pass@h:7443/p?q#f', 'quic://u:p@h', 'https://u@h', 'https://u:@h', 'https://:p@h',
  'https://user@/x', 'quic://user@/x', 'https://a:b@c:d@h', 'https://h@', 'https://@h',
  'https://u@@h', 'https://a@b@c/', 'https://:@h/', 'https://u s:p@ss@h/', 'https://u:p:q@h',
  'https://\u00e9:\u00df@h', 'quic://u%40:p%3A@h', 'https://u[]^|;=@h',
  // Domains and IDNA.
  'https://Fa\u00df.example/', 'https://fa\u00df.EXAMPLE/', 'https://xn--fa-hia.example',
  'https://XN--FA-HIA.example', 'https://\u00c9COLE.fr', 'https://m\u00fcnchen.de', 'https://\u2603.com',
  'https://ab--cd.\u00e9', 'https://-x.\u00e9', 'https://x-.\u00e9', 'https://\u00e9.ab--',
  'https://\uff45\uff58\uff41\uff4d\uff50\uff4c\uff45.com', 'https://example\u3002com',
  'https://example\uff0ecom', 'https://example\uff61com', 'https://\ufb00.com', 'https://\u2167.com',
  'https://%C3%A9.com', 'https://%c3%a9.com', 'https://%ff.com', 'https://%41%42.com', 'https://a%2eb',
  'https://xn--zz.com', 'https://xn--.com', 'https://a\u200cb', 'https://a\u00adb', 'https://\u00ad',
  'https://%C2%AD', 'https://\u00b5', 'https://\u0130.com', 'https://\u03c2.com', 'https://\u1e9e',
  'https://\u01c5', 'https://\u2121', 'https://\u65e5\u672c.jp', 'https://\u4f8b\u3048.\u30c6\u30b9\u30c8',
  'https://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444', 'https://a.b..c', 'https://a.b.',
  'https://.a', 'https://...', 'https://\u00e9.', 'https://a_b.com', 'https://a*b.com', 'https://a~b.com',
  'https://\u00e9.a_b', 'https://a<b.com', 'https://a%3Cb.com', 'https://a%25b', 'https://a%00b',
  'https://a%20b', 'https://a b', 'https://ex%23ample', 'https://xn--a.\u00e9', 'https://\u00e9.xn--9ca',
  'https://exa[mple.org', 'https://a^b', 'https://a|b', 'https://a\u007fb', 'https://a%7Fb',
  'https://\u00e9%2Ecom', 'https://\u00e9\u3002\uff21', 'https://\u00e9.a--b', 'https://\u00e9.Ab',
  'https://\u00e9.XN--9CA', 'https://\u00e9\u00b7a', 'https://\uff21--b.com', 'https://\ufb00-.com',
  'vesk://Fa\u00df.example', 'quic://\u00c9COLE', 'vesk+quic://A%41/', 'quic://a%zz', 'quic://a b',
  'quic://a<b', 'quic://exa[mple.org', 'quic://a\u0001b', 'quic://a\u007fb', 'quic://a^b',
  'http://LOCALHOST', 'https://LocalHost.', 'wss://Example.com:443', 'ftp://Example.COM',
  `https://${long('a', 64)}.com`, `https://${long('A', 1000)}`, `https://\u00e9.${long('a', 63)}`,
  `https://\u00e9.${long('a', 64)}`, `https://${long('\u00e9.', 60)}com`, `quic://${long('B', 300)}`,
  // IPv4 in every number form.
  'https://0x7f.1', 'https://0x7F.0.0.1', 'https://127.1', 'https://127.0.1', 'https://2130706433',
  'https://017700000001', 'https://0177.0.0.1', 'https://0x7f000001', 'https://4294967295',
  'https://4294967296', 'https://0xffffffff', 'https://0x100000000', 'https://256.0.0.1',
  'https://1.2.3.256', 'https://1.2.65536', 'https://1.2.65535', 'https://1.16777215',
  'https://1.16777216', 'https://127.0.0.1.', 'https://127.0.0.1..', 'https://1.2.3.4.5',
  'https://1.2.3.4.5.', 'https://09', 'https://08.1', 'https://0x', 'https://0x.', 'https://0X1.0x2',
  'https://test.42', 'https://42.test', 'https://a.0x', 'https://0xg', 'https://1..2', 'https://.1',
  'https://%30x7f.1', 'https://\uff10\uff58\uff17\uff46\uff0e\uff11', 'quic://0x7f.1',
  'https://999999999999999999999', `https://0x${long('0', 30)}1`, `https://${long('0', 30)}1`,
  'https://1.0x', 'https://\u2460.\u2461.\u2462.\u2463', 'https://0.0.0.0', 'https://00', 'https://0x0.0',
  'https://1.2.3.09', 'https://a.1', 'https://1.a', `https://${long('9', 200)}`, 'file://0x7f.1/x',
  // IPv6.
  'https://[::1]', 'https://[0:0::1]', 'https://[::]', 'https://[1:2:3:4:5:6:7:8]',
  'https://[1:0:0:0:0:0:0:1]', 'https://[1:0:0:2:0:0:0:3]', 'https://[0:0:1:0:0:1:0:0]',
  'https://[1:2:3:4:5:6:7::]', 'https://[::1:2:3:4:5:6:7]', 'https://[ABCD::EF]',
  'https://[::ffff:192.168.0.1]', 'https://[::127.0.0.1]', 'https://[1:2:3:4:5:6:1.2.3.4]',
  'https://[1:2:3:4:5:6:7:1.2.3.4]', 'https://[::1.2.3]', 'https://[::1.2.3.4.5]',
  'https://[::01.2.3.4]', 'https://[::256.0.0.1]', 'https://[:1]', 'https://[1::1::1]',
  'https://[1:2:3:4:5:6:7:8:9]', 'https://[1:2:3]', 'https://[1:2:3:]', 'https://[12345::]',
  'https://[::1', 'https://[::1]:7443', 'https://[::1]x', 'https://[::%31]', 'https://[0:0::1%5D',
  'https://[www.example.com]', 'quic://[::1]:7444/x', 'vesk://[AbCd::1]', 'quic://[::1]:443',
  'https://[0::0:0]', 'https://[::ffff:0:0]', 'https://[1::]:443', 'https://[2001:DB8::0:1]',
  'https://[1:0:0:1:0:0:0:0]', 'https://[0:1:0:0:0:1:0:0]', 'https://[::1.2.3.]', 'https://[::.1.2.3]',
  'https://[\u00e9::]', 'https://[]', 'quic://[]', 'quic://[::1]]', 'quic://[[::1]',
  // Paths, queries and fragments: percent-encoding and dot segments.
  'https://h/a b', 'https://h/a%20b', 'https://h/%zz', 'https://h/%', 'https://h/\u00e9',
  'https://h/a"b<c>d`e{f}g', 'https://h/a|b^c[d]e', "https://h/?a b'c\"d#e f", "quic://h/?a'b",
  'https://h/#a b`c<d>"', 'https://h/\u0001\u007f', 'https://h/?\u0001\u007f', 'https://h/#\u0001\u007f',
  'quic://h/\u00e9?\u00e9#\u00e9', 'https://h/%2e/', 'https://h/%2E%2e/x', 'https://h/a/./b/../c',
  'https://h/a/..', 'https://h/a/../../..', 'https://h/..//x', 'https://h/./', 'https://h/.%2E',
  'https://h/a/%2e%2E', 'https://h\\a\\..\\b', 'https://h/a\\b', 'quic://h/a\\b', 'quic://h/a/../b',
  'quic://h/./..', 'quic://h/..', 'quic://h/a/.', 'https://h/a/.', 'https://h/a/./', 'https://h?',
  'https://h#', 'https://h?#', 'https://h/?#', 'https://h/a?b?c#d#e', 'https://h/%2F', 'https://h//',
  'https://h///a//b/', 'quic://h//', 'quic://h', 'quic://h?x', 'quic://h#x', 'https://h/\u{1F600}',
  'https://h/?\u{1F600}', 'https://h/#\u{1F600}', 'https://h/a%00b', 'https://h/\u0000',
  'a:/..', 'a:/a/..', 'https://h//.:/..', 'file:////.:/..', 'quic://h/x/%2e%2E',
  'https://h/@', 'https://h/repos/', 'https://h/repos/api', 'https://h/Repos/team', 'https://h/@a/b/c',
  // Tabs, line breaks and surrounding controls.
  'https://h\t/a', 'ht\ntps://h', 'https://h\r\n/a\tb', '\t https://h/ \n', 'https://\th',
  'https://h:7\t4\n43', ' \u0000https://h\u001f ', 'https://h/\ta?\tb#\tc', 'quic://h\n o',
  'https://ex\tample.com', '\u0001\u0002quic://H\u0003', 'https://h/ ', 'https://h/a ?b ',
  // File URLs.
  'file:///C|/demo', 'file://localhost/x', 'file://loc%61lhost/', 'file:c:/x', 'file:/x',
  'file://h/x', 'file://c:', 'file://c:/x', 'file:///c:/../x', 'file:///c:/..', 'file://H:80/',
  'file:\\\\h\\x', 'file:?q', 'file:#f', 'file://[::1]/x', 'file:///a/../../b', 'file://C|',
  'file:///C|', 'file:c|', 'file://LOCALHOST/a', 'file://\u00e9/', 'file:////x', 'file:.',
  'FILE://H/', 'file://h/c:/x', 'file:///c:/x/../../y', 'file:/c|/x', 'file:..', 'file://%41/',
];

// A fixed-seed generator (mulberry32), so the mutations never change.
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const pieces = [
  '/', '\\', ':', '@', '[', ']', '%', '.', '?', '#', ' ', '\t', '\n', '0', '1', '9', 'x', 'X', 'f',
  'a', 'Z', '-', '_', '+', "'", '"', '<', '>', '`', '{', '|', '^', '~', '\u00e9', '\u00df', '\u3002',
  '\uff21', '\u2460', '%2e', '%41', '%C3%A9', '%ff', '0x', '::', '..', 'xn--', '\u0000', '\u007f',
  '\u00ad', '\u65e5', '//', 'https://', 'quic://', ':443', ':7444', '@h', '/..', '/.', '?repo=',
];

function mutate(input, random) {
  let cps = Array.from(input);
  const ops = 1 + Math.floor(random() * 3);
  const pick = (list) => list[Math.floor(random() * list.length)];
  for (let i = 0; i < ops; i++) {
    const at = Math.floor(random() * (cps.length + 1));
    switch (Math.floor(random() * 4)) {
      case 0: cps.splice(at, 0, ...Array.from(pick(pieces))); break;        // insert
      case 1: if (cps.length) cps.splice(Math.min(at, cps.length - 1), 1); break;  // delete
      case 2: cps.splice(at, 1, ...Array.from(pick(pieces))); break;        // replace
      default: {                                                              // repeat a slice
        const len = 1 + Math.floor(random() * 6);
        cps.splice(at, 0, ...cps.slice(at, at + len));
      }
    }
  }
  return cps.join('');
}

// What the parser does before the state machine, then the authority of a
// special URL: enough to tell whether the raw host reaches libidn2.
const special = ['ftp:', 'http:', 'https:', 'ws:', 'wss:', 'file:'];

function preprocess(input) {
  return input.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '').replace(/[\t\n\r]/g, '');
}

function rawSpecialHost(input) {
  let s = preprocess(input);
  s = s.replace(/^[A-Za-z][A-Za-z0-9+.\-]*:/, '').replace(/^[/\\]*/, '');
  s = s.split(/[/\\?#]/)[0];
  s = s.slice(s.lastIndexOf('@') + 1);
  return s.replace(/:[0-9]*$/, '');
}

function reachesLibidn2(input) {
  const host = rawSpecialHost(input);
  if (/[^\u0000-\u007f]|%[89a-fA-F][0-9a-fA-F]/.test(host)) return true;
  const decoded = host.replace(/%([0-9a-fA-F]{2})/g, (_, h) => String.fromCharCode(parseInt(h, 16)));
  return decoded.split('.').some((label) => /^xn--/i.test(label));
}

// Why libidn2 refuses the host that Node.js accepted, or null when it does
// not. IDNA2008 (RFC 5891, 5892) refuses labels with "--" in the third and
// fourth place or a hyphen at either end, code points outside the letters,
// marks and digits (symbols such as U+2603), ASCII punctuation beside them,
// and lookups longer than DNS allows; UTS #46 as the URL standard runs it
// checks none of these.
function libidn2Refusal(url, input) {
  if (!special.includes(url.protocol)) return null;
  const host = url.hostname;
  if (host === '' || host.startsWith('[') || /^[0-9.]+$/.test(host)) return null;
  if (!reachesLibidn2(input)) return null;
  const labels = host.split('.');
  if (labels.some((l) => l.length > 63)) return 'label longer than 63 characters';
  if (host.length > 253) return 'domain longer than 253 characters';
  for (const label of domainToUnicode(host).split('.')) {
    if (label.slice(2, 4) === '--' && !/^xn--/.test(label)) return 'hyphens in the third and fourth place';
    if (label.startsWith('-') || label.endsWith('-')) return 'hyphen at the start or end of a label';
    const unicode = /[^\u0000-\u007f]/.test(label);
    for (const ch of label) {
      const cp = ch.codePointAt(0);
      if (cp < 0x80) {
        // The A-label of such a label would hold the character, and
        // libidn2's round trip of A-labels reads only letters, digits, "-"
        // and "_" there.
        if (unicode && !/[a-z0-9_-]/.test(ch)) return `"${ch}" in a label with non-ASCII`;
        continue;
      }
      if (!/[\p{Ll}\p{Lo}\p{Lm}\p{Mn}\p{Mc}\p{Nd}]/u.test(ch) && !idna2008Exceptions.has(cp)) {
        return `U+${cp.toString(16).toUpperCase().padStart(4, '0')} is not a letter, mark or digit`;
      }
    }
  }
  return null;
}

// Code points that IDNA2008 allows although their category is not a letter,
// mark or digit (RFC 5892, 2.6 and 2.7); libidn2 does not check their context.
const idna2008Exceptions = new Set([0x00b7, 0x0375, 0x05f3, 0x05f4, 0x06fd, 0x06fe, 0x0f0b, 0x3007, 0x30fb]);

// Why Node.js's answer departs from the standard, or null. The URL parser of
// Node.js 20 leaves some dot segments in a path ("file:////.:/.." keeps its
// path) and drops the empty segment that a final ".." leaves in a
// non-special URL ("quic://h/.." has the path "/" in the standard, "" in
// Node.js). Our parser follows the standard; the test checks that such a case
// differs from Node.js in the path alone.
function nodeDeparture(url, input) {
  const path = url.pathname;
  if (path.startsWith('/') && path.split('/').slice(1).some((s) => /^(\.|\.\.|%2e|\.%2e|%2e\.|%2e%2e)$/i.test(s))) {
    return 'Node.js leaves a dot segment in the path';
  }
  if (path !== '' || special.includes(url.protocol)) return null;
  let rest = preprocess(input).replace(/^[A-Za-z][A-Za-z0-9+.\-]*:/, '');
  if (!rest.startsWith('/')) return null;  // an opaque path
  if (rest.startsWith('//')) rest = rest.slice(2).replace(/^[^/?#]*/, '');
  if (rest.split(/[?#]/)[0] === '') return null;
  return 'Node.js drops the empty segment that a final ".." leaves';
}

function escape(s) {
  return s.replace(/[\u0000-\u001f\u007f\\]/g, (ch) => {
    switch (ch) {
      case '\\': return '\\\\';
      case '\t': return '\\t';
      case '\n': return '\\n';
      case '\r': return '\\r';
      default: return `\\x${ch.charCodeAt(0).toString(16).padStart(2, '0')}`;
    }
  });
}

const inputs = [];
const seen = new Set();
const add = (s) => {
  if (!seen.has(s)) {
    seen.add(s);
    inputs.push(s);
  }
};
awkward.forEach(add);
const random = rng(0x5eed36);
for (let made = 0, tries = 0; made < 3000 && tries < 100000; tries++) {
  const before = inputs.length;
  add(mutate(awkward[Math.floor(random() * awkward.length)], random));
  if (inputs.length > before) made++;
}

const lines = [
  `# WHATWG URL answers of Node.js ${process.version} (new URL(input), no base), written by`,
  '# vesk-core/tools/url-oracle.mjs. One case per line, tab-separated; in every field "\\\\",',
  '# "\\t", "\\n", "\\r" and "\\xHH" stand for a backslash, tab, LF, CR and other control bytes.',
  '#   ok    input  href  hostname  port  pathname  search',
  '#   fail  input                                          (Node.js refuses the input)',
  '#   idn2  input  href  hostname  port  pathname  search  reason',
  '#         Node.js accepts the input and libidn2 refuses its host for the reason given;',
  '#         our parser must refuse it as an invalid international domain name.',
  '#   node  input  href  hostname  port  pathname  search  reason',
  '#         Node.js departs from the standard in the path for the reason given; our',
  '#         parser must agree on everything else and give the standard\'s path.',
];
for (const input of inputs) {
  let url;
  try {
    url = new URL(input);
  } catch {
    lines.push(['fail', escape(input)].join('\t'));
    continue;
  }
  const fields = [input, url.href, url.hostname, url.port, url.pathname, url.search].map(escape);
  const refusal = libidn2Refusal(url, input);
  const departure = nodeDeparture(url, input);
  if (refusal) lines.push(['idn2', ...fields, refusal].join('\t'));
  else if (departure) lines.push(['node', ...fields, departure].join('\t'));
  else lines.push(['ok', ...fields].join('\t'));
}
writeFileSync(output, lines.join('\n') + '\n');
process.stdout.write(`${output}: ${inputs.length} cases\n`);
