// Differential test of the cookie text rules (through cookie_rules_tool)
// against the npm package tough-cookie, which follows RFC 6265.
//
//   node tough_cookie_differential_test.js COOKIE_RULES_TOOL TOUGH_COOKIE_DIR
//       [--seed N] [--dump FILE]
//
// A corpus is generated here from a fixed seed (never committed): 3000
// cookie dates (ParseCookieDate against parseDate), 500 request paths
// (the default cookie path against defaultPath), 1000 path pairs
// (PathMatches against pathMatch) and 1000 domain pairs (DomainMatches
// against domainMatch; a domain cookie's ".d" is tough-cookie's "d").
//
// Inputs where the two rule sets differ on purpose are left out, each under
// a named reason, and counted; every other disagreement fails the test and
// the first ones are listed. Neither side's matching consults a public
// suffix list, and what tough-cookie lacks (the 400-day cap, prefixes,
// Partitioned, empty-name shapes, Max-Age saturation) lies outside these
// four rules, so those need no exclusion here. The dates hold no control
// bytes: a "Set-Cookie" line with one is refused before its date is read. --dump writes every compared and excluded case
// to FILE as tab-separated lines.
'use strict';

const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

// ---------------------------------------------------------------------------
// Exclusions: where the rules differ on purpose.

const REASONS = {
  // RFC 6265 reads "12th" as day 12; our cookie rules take a token of more than
  // two bytes as a year (or ignore it from six bytes on).
  'day-token-longer-than-2-bytes':
      'a day-like token (1 or 2 leading digits) longer than 2 bytes',
  // Our cookie rules read any digit token of 3 to 5 bytes (and a second short
  // token) as the year; RFC 6265 only 2 to 4 leading digits, and from six
  // bytes on our rules ignore a token whose leading digits RFC 6265 reads.
  'year-token-not-2-or-4-digits':
      'a year token whose leading digits are not 2 or 4, or that is 6 bytes ' +
      'or longer',
  // Our rules read a time with sscanf("%2u:%2u:%2u"): a 3-digit field is cut
  // at two digits where RFC 6265 refuses the token as a time.
  'time-field-of-3-digits': 'a time token with a field of 3 or more digits',
  // RFC 6265 refuses years before 1601; our calendar takes them.
  'year-before-1601': 'a year before 1601',
  // tough-cookie splits a time at every ":" and refuses more than three
  // fields, then reads the token as a day; RFC 6265's grammar and our rules
  // both read "h:m:s" followed by anything as the time.
  'time-with-more-than-3-fields':
      'a time token with more than three colon-separated fields',
  // Our rules never read a token holding ":" as a day or a year (a second
  // time, or a failed one such as "1:2", is skipped); RFC 6265 does.
  'colon-token-not-taken-as-time':
      'a token holding ":" that our rules do not take as the time',
  // tough-cookie hands 31 February to Date.UTC, which rolls over into March;
  // RFC 6265 and our rules refuse a date that does not exist.
  'day-past-the-end-of-the-month': 'a day after the last of its month',
  // tough-cookie treats an empty cookie path as a prefix of every path that
  // starts with "/"; our rules match nothing with it (a stored cookie's path
  // is never empty).
  'empty-cookie-path': 'an empty cookie path',
  // tough-cookie's domainMatch has no host-only form; a host cookie matches
  // only its own host in our rules.
  'host-only-cookie': 'a host-only cookie domain',
  // RFC 6265 never domain-matches an IP address by suffix; our rules'
  // DomainMatches is text-only (no domain cookie is ever set for an IP).
  'ip-literal-host': 'an IP-literal host matched by suffix',
  // tough-cookie converts non-ASCII domains to punycode.
  'non-ascii-domain': 'a non-ASCII domain or host',
};

// The date delimiters of both: tab, space and ASCII punctuation but ":".
const DATE_DELIM = /[\x09\x20-\x2F\x3B-\x40\x5B-\x60\x7B-\x7E]/;
const MONTHS = ['jan', 'feb', 'mar', 'apr', 'may', 'jun',
                'jul', 'aug', 'sep', 'oct', 'nov', 'dec'];

function byteLength(text) {
  return Buffer.byteLength(text, 'utf8');
}

function leadingDigits(token) {
  const m = /^[0-9]*/.exec(token);
  return m[0];
}

function daysInMonth(month, year) {
  const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
  return [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];
}

// The reasons a date text falls outside the comparison. Walks the tokens the
// way our cookie rules classify them, only to know which token plays which
// role; the answers themselves come from the two implementations.
function dateExclusions(text) {
  const reasons = new Set();
  let month = 0;
  let day = -1;
  let year = -1;
  let timeFound = false;
  for (const token of text.split(DATE_DELIM)) {
    if (token === '') continue;
    const bytes = byteLength(token);
    if (!/^[0-9]/.test(token)) {
      if (month === 0) {
        const index = MONTHS.indexOf(token.slice(0, 3).toLowerCase());
        if (index >= 0) month = index + 1;
      }
      continue;
    }
    const digits = leadingDigits(token);
    if (token.includes(':')) {
      const fields = token.split(':');
      if (fields.some((f) => leadingDigits(f).length >= 3)) {
        reasons.add('time-field-of-3-digits');
      }
      const time = !timeFound && /^[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}/.test(token);
      if (time) {
        timeFound = true;
        if (fields.length > 3) reasons.add('time-with-more-than-3-fields');
      } else {
        reasons.add('colon-token-not-taken-as-time');
      }
      continue;
    }
    // Once the day is known, RFC 6265 reads a 2-digit one of 3 to 5 bytes as
    // the year as our rules do, and after the year both ignore it.
    if (digits.length <= 2 && bytes > 2 &&
        (day < 0 || (year < 0 && (digits.length === 1 || bytes >= 6)))) {
      reasons.add('day-token-longer-than-2-bytes');
    }
    if (bytes <= 2 && day < 0) {
      day = parseInt(digits, 10);
    } else if (bytes < 6 && year < 0) {
      year = parseInt(digits, 10);
      if (digits.length !== 2 && digits.length !== 4) {
        reasons.add('year-token-not-2-or-4-digits');
      }
    } else if (bytes >= 6 && year < 0 && digits.length >= 2 &&
               digits.length <= 4) {
      reasons.add('year-token-not-2-or-4-digits');
    }
  }
  if (year >= 70 && year <= 99) year += 1900;
  else if (year >= 0 && year <= 69) year += 2000;
  if (year >= 0 && year < 1601) reasons.add('year-before-1601');
  if (month > 0 && year >= 0 && day > daysInMonth(month, year) && day <= 31) {
    reasons.add('day-past-the-end-of-the-month');
  }
  return [...reasons];
}

function isAscii(text) {
  return /^[\x00-\x7F]*$/.test(text);
}

const IPV4 = /^(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]\d|\d)(?:\.(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]\d|\d)){3}$/;

function domainExclusions(cookieDomain, host) {
  const reasons = [];
  if (!isAscii(cookieDomain) || !isAscii(host)) reasons.push('non-ascii-domain');
  if (!cookieDomain.startsWith('.')) reasons.push('host-only-cookie');
  if (IPV4.test(host) && cookieDomain.slice(1) !== host) {
    reasons.push('ip-literal-host');
  }
  return reasons;
}

function pathExclusions(cookiePath) {
  return cookiePath === '' ? ['empty-cookie-path'] : [];
}

// ---------------------------------------------------------------------------
// The corpus, from a fixed seed.

function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6D2B79F5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function makeCorpus(seed) {
  const random = mulberry32(seed);
  const int = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));
  const pick = (list) => list[Math.floor(random() * list.length)];
  const chance = (p) => random() < p;
  const pad = (n, width) => String(n).padStart(width, '0');

  const weekdays = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun',
                    'Monday', 'Thursday', 'sunday', 'WED'];
  const monthNames = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug',
                      'Sep', 'Oct', 'Nov', 'Dec', 'January', 'february',
                      'MARCH', 'Sept', 'decX', 'Janx', 'jUn'];
  const badMonths = ['Foo', 'Ja', 'J', 'Smarch', 'Mai', 'Okt', 'x'];
  const zones = ['GMT', 'UTC', 'Z', '+0000', '-0800', 'PST', 'gmt'];
  const junk = ['12th', '1st', '2024abc', '5a', 'x5', 'abc', '99999',
                '20245', '123', '7', '1:2', '10:00', '1:2:3:4', '12:34:567',
                '123:4:5', 'é', 'ñjan', 'janü', '1é', '日', '0', '00',
                '2024Z', '1999x', '12abcd', '2024xx'];
  const delimiters = [' ', ' ', ' ', ', ', '-', '/', '\t', '  ', '.', ';',
                      '+', '_', '~', '(', '[', '@', '"', '\''];

  const time = () => {
    const field = () => {
      const r = random();
      if (r < 0.85) return chance(0.5) ? pad(int(0, 59), 2) : String(int(0, 59));
      if (r < 0.95) return String(int(60, 99));
      return pick(['0', '00', '7', '100']);
    };
    const hour = chance(0.9) ? pad(int(0, 23), chance(0.7) ? 2 : 1)
                             : String(int(24, 99));
    let text = `${hour}:${field()}:${field()}`;
    if (chance(0.02)) text = `${hour}:${field()}`;
    if (chance(0.015)) text += `:${field()}`;
    if (chance(0.05)) text += pick(['Z', 'x', 'am']);
    return text;
  };
  const yearToken = () => {
    const r = random();
    if (r < 0.55) return String(int(1970, 2100));
    if (r < 0.85) return pad(int(0, 99), 2);
    if (r < 0.93) return String(pick([1600, 1601, 1602, 1969, 2038, 9999,
                                      1000, 1584]));
    if (r < 0.96) return String(int(0, 9));
    if (r < 0.98) return String(int(100, 999));
    return String(int(10000, 99999));
  };
  const dayToken = () => {
    const r = random();
    if (r < 0.85) return chance(0.5) ? pad(int(1, 28), 2) : String(int(1, 31));
    if (r < 0.95) return String(pick([0, 29, 30, 31, 32, 99]));
    return pick(['01', '1', '9', '31']);
  };
  const monthToken = () => (chance(0.93) ? pick(monthNames) : pick(badMonths));

  const structuredDate = () => {
    const day = dayToken();
    const month = monthToken();
    const year = yearToken();
    const t = time();
    const form = int(0, 5);
    let parts;
    switch (form) {
      case 0:  // Wed, 09 Jun 2021 10:18:14 GMT
        parts = [`${pick(weekdays)},`, day, month, year, t, pick(zones)];
        return parts.join(' ');
      case 1:  // Wednesday, 09-Jun-21 10:18:14 GMT
        return `${pick(weekdays)}, ${day}-${month}-${year} ${t} ${pick(zones)}`;
      case 2:  // Wed Jun  9 10:18:14 2021
        return `${pick(weekdays)} ${month} ${day} ${t} ${year}`;
      default: {
        // The fields in any order with any delimiters.
        parts = [day, month, year, t];
        if (chance(0.5)) parts.push(pick(weekdays));
        if (chance(0.4)) parts.push(pick(zones));
        for (let i = parts.length - 1; i > 0; --i) {
          const j = int(0, i);
          [parts[i], parts[j]] = [parts[j], parts[i]];
        }
        if (chance(0.1)) parts.splice(int(0, parts.length - 1), 1);
        let text = chance(0.1) ? pick(delimiters) : '';
        parts.forEach((part, i) => {
          if (i > 0) text += pick(delimiters);
          text += part;
        });
        if (chance(0.1)) text += pick(delimiters);
        return text;
      }
    }
  };
  const noisyDate = () => {
    const tokens = structuredDate().split(' ');
    const count = 1;
    for (let i = 0; i < count; ++i) {
      tokens.splice(int(0, tokens.length), 0, pick(junk));
    }
    return tokens.join(pick([' ', ' ', '-', ',']));
  };
  const randomDate = () => {
    const alphabet = 'JjAaNnFfEeBbMmRrOoVvDdCcSsPpTtUuGgLlYy0123456789' +
                     '0123456789:::   ,,--//\t.;+xZ';
    let text = '';
    const length = int(0, 30);
    for (let i = 0; i < length; ++i) text += alphabet[int(0, alphabet.length - 1)];
    return text;
  };

  const dates = [
    // Our own edge cases.
    'Wed, 09 Jun 2021 10:18:14 GMT', 'Wednesday, 09-Jun-21 10:18:14 GMT',
    'Wed Jun  9 10:18:14 2021', 'Jun 2021 10:18:14', '09 Jun 2021',
    '31 Feb 2021 10:18:14', '29 Feb 2024 00:00:00', '29 Feb 2023 00:00:00',
    'Thu, 01 Jan 1970 00:00:00 GMT', '1 Jan 1601 00:00:00', '',
    '31 Dec 9999 23:59:59', '1 Jan 70 00:00:00', '1 Jan 69 00:00:00',
    '1 Jan 2000 24:00:00', '1 Jan 2000 23:60:00', '1 Jan 2000 23:59:60',
  ];
  while (dates.length < 3000) {
    const r = random();
    dates.push(r < 0.75 ? structuredDate() : r < 0.9 ? noisyDate()
                                                  : randomDate());
  }

  const segments = ['a', 'b', 'ab', 'abc', 'foo', 'foobar', 'x.y', 'index.html',
                    '..', '.', '', '%2F', 'caf%C3%A9', 'é', '~u', 'a b',
                    'q?x=1', 'frag#y', 'back\\slash', '日本'];
  const randomPath = () => {
    const count = int(0, 5);
    let text = chance(0.9) ? '/' : '';
    for (let i = 0; i < count; ++i) {
      if (i > 0) text += chance(0.9) ? '/' : '//';
      text += pick(segments);
    }
    if (chance(0.2)) text += '/';
    return text;
  };
  const defaultPaths = ['', '/', '/a', '/a/', '/a/b', '/a/b/c', '//', '//a',
                        '/a//b', '?q', '#f', '/a?b/c', '/a#b/c'];
  while (defaultPaths.length < 500) defaultPaths.push(randomPath());

  const pathSegments = ['a', 'ab', 'abc', 'foo', 'foobar', 'bar', 'x', 'é',
                        'ba%2Fr'];
  const cookiePath = () => {
    if (chance(0.02)) return '';
    const count = int(0, 3);
    let text = '';
    for (let i = 0; i < count; ++i) text += '/' + pick(pathSegments);
    if (text === '' || chance(0.25)) text += '/';
    return text;
  };
  const pathPairs = [['/foo', '/foobar'], ['/foo', '/foo/bar'],
                     ['/foo/', '/foo/bar'], ['/foo', '/foo'], ['/', '/'],
                     ['/foo/', '/foo'], ['', '/'], ['', ''], ['/', '']];
  while (pathPairs.length < 1000) {
    const c = cookiePath();
    let request;
    const r = random();
    if (r < 0.7) {
      // The cookie path, extended.
      request = c + pick(['', '', '/', 'bar', '/x', 'x/y', '/a/b', '?', 'é']);
    } else if (r < 0.8) {
      request = c.slice(0, int(0, c.length));
    } else {
      request = cookiePath();
    }
    pathPairs.push([c, request]);
  }

  const labels = ['a', 'b', 'ab', 'www', 'x', 'test', 'com', 'co', 'uk',
                  'example', 'sub', 'xa', 'localhost', '0', '1', '127', '10'];
  const name = (count) => {
    const parts = [];
    for (let i = 0; i < count; ++i) parts.push(pick(labels));
    return parts.join('.');
  };
  const domainPairs = [['.a.test', 'a.test'], ['.a.test', 'b.a.test'],
                       ['.a.test', 'xa.test'], ['a.test', 'a.test'],
                       ['a.test', 'b.a.test'], ['.0.0.1', '127.0.0.1'],
                       ['.127.0.0.1', '127.0.0.1'], ['.', 'a.test.'],
                       ['', ''], ['.', '']];
  while (domainPairs.length < 1000) {
    const base = name(int(1, 3));
    let host;
    const r = random();
    if (r < 0.35) host = `${name(int(1, 2))}.${base}`;
    else if (r < 0.5) host = base;
    else if (r < 0.6) host = `${pick(labels)}${base}`;
    else if (r < 0.7) host = `${int(0, 255)}.${int(0, 255)}.${base}`;
    else if (r < 0.75) host = `${int(1, 255)}.${int(0, 255)}.${int(0, 255)}.${int(0, 255)}`;
    else if (r < 0.78) host = `${base}.`;
    else host = name(int(1, 4));
    let domain = base;
    const d = random();
    if (d < 0.8) domain = `.${base}`;
    else if (d < 0.82) domain = `.bücher.${base}`;
    else if (d < 0.85) domain = `.${base.split('.').slice(-1)[0]}`;
    if (chance(0.02)) host = `bücher.${host}`;
    domainPairs.push([domain, host]);
  }
  return { dates, defaultPaths, pathPairs, domainPairs };
}

// ---------------------------------------------------------------------------
// The two implementations.

function escapeField(text) {
  return text.replace(/[\\\t\n\x00-\x1F\x7F]/g, (c) => {
    if (c === '\\') return '\\\\';
    if (c === '\t') return '\\t';
    if (c === '\n') return '\\n';
    return '\\x' + c.charCodeAt(0).toString(16).padStart(2, '0');
  });
}

function unescapeField(text) {
  return text.replace(/\\(x[0-9a-fA-F]{2}|[\\tn])/g, (all, e) => {
    if (e === '\\') return '\\';
    if (e === 't') return '\t';
    if (e === 'n') return '\n';
    return String.fromCharCode(parseInt(e.slice(1), 16));
  });
}

function runTool(tool, questions) {
  const input = questions.map((q) => q.map(escapeField).join('\t')).join('\n') +
                '\n';
  const run = spawnSync(tool, [], {
    input: Buffer.from(input, 'utf8'),
    maxBuffer: 64 * 1024 * 1024,
  });
  if (run.error) throw run.error;
  if (run.status !== 0) {
    throw new Error(`${tool} exited with ${run.status}: ${run.stderr}`);
  }
  const lines = run.stdout.toString('utf8').split('\n');
  if (lines.length !== questions.length + 1 || lines[questions.length] !== '') {
    throw new Error(`${tool} gave ${lines.length - 1} answers to ` +
                    `${questions.length} questions`);
  }
  lines.pop();
  for (const [i, line] of lines.entries()) {
    if (line.startsWith('error')) {
      throw new Error(`${tool}: ${line} for ${JSON.stringify(questions[i])}`);
    }
  }
  return lines;
}

function main() {
  const args = process.argv.slice(2);
  let seed = 20240612;
  let dump = null;
  const positional = [];
  for (let i = 0; i < args.length; ++i) {
    if (args[i] === '--seed') seed = parseInt(args[++i], 10);
    else if (args[i] === '--dump') dump = args[++i];
    else positional.push(args[i]);
  }
  const [tool, toughDir] = positional;
  if (!toughDir) {
    console.error('usage: tough_cookie_differential_test.js COOKIE_RULES_TOOL ' +
                  'TOUGH_COOKIE_DIR [--seed N] [--dump FILE]');
    process.exit(2);
  }
  const tough = require(path.resolve(toughDir));
  console.log(`tough-cookie ${tough.version}, seed ${seed}`);

  const corpus = makeCorpus(seed);
  const questions = [];
  const cases = [];
  for (const text of corpus.dates) {
    questions.push(['date', text]);
    cases.push({
      kind: 'date', input: [text], excluded: dateExclusions(text),
      theirs: () => {
        const date = tough.parseDate(text);
        return date === undefined ? 'null' : String(date.getTime());
      },
    });
  }
  for (const p of corpus.defaultPaths) {
    questions.push(['defaultpath', p]);
    cases.push({
      kind: 'defaultpath', input: [p], excluded: [],
      // The rule is compared on the URL's canonical path.
      theirs: (ours) => {
        if (ours === 'invalid') return 'invalid';
        const canonical = unescapeField(ours.split('\t')[0]);
        return `${escapeField(canonical)}\t${escapeField(tough.defaultPath(canonical))}`;
      },
    });
  }
  for (const [cookiePath, requestPath] of corpus.pathPairs) {
    questions.push(['pathmatch', cookiePath, requestPath]);
    cases.push({
      kind: 'pathmatch', input: [cookiePath, requestPath],
      excluded: pathExclusions(cookiePath),
      theirs: () => (tough.pathMatch(requestPath, cookiePath) ? '1' : '0'),
    });
  }
  for (const [cookieDomain, host] of corpus.domainPairs) {
    questions.push(['domainmatch', cookieDomain, host]);
    const theirsDomain = cookieDomain.startsWith('.') ? cookieDomain.slice(1)
                                                      : cookieDomain;
    cases.push({
      kind: 'domainmatch', input: [cookieDomain, host],
      excluded: domainExclusions(cookieDomain, host),
      theirs: () => (tough.domainMatch(host, theirsDomain) ? '1' : '0'),
    });
  }

  const answers = runTool(tool, questions);
  const stats = {};
  const excludedBy = {};
  const mismatches = [];
  const dumpLines = [];
  cases.forEach((c, i) => {
    const s = stats[c.kind] || (stats[c.kind] = { compared: 0, excluded: 0,
                                                  differing: 0 });
    const ours = answers[i];
    let theirs;
    try {
      theirs = c.theirs(ours);
    } catch (e) {
      theirs = `throws ${e.message}`;
    }
    if (c.excluded.length > 0) {
      ++s.excluded;
      for (const reason of c.excluded) {
        const key = `${c.kind} ${reason}`;
        excludedBy[key] = excludedBy[key] || { count: 0, differing: 0 };
        ++excludedBy[key].count;
        if (ours !== theirs) ++excludedBy[key].differing;
      }
      dumpLines.push([c.kind, 'excluded:' + c.excluded.join(','),
                      ...c.input.map(escapeField), ours, theirs].join('\t'));
      return;
    }
    ++s.compared;
    dumpLines.push([c.kind, ours === theirs ? 'same' : 'DIFFERENT',
                    ...c.input.map(escapeField), ours, theirs].join('\t'));
    if (ours !== theirs) {
      ++s.differing;
      mismatches.push({ kind: c.kind, input: c.input, ours, theirs });
    }
  });
  if (dump) fs.writeFileSync(dump, dumpLines.join('\n') + '\n');

  let failed = 0;
  for (const [kind, s] of Object.entries(stats)) {
    console.log(`${kind}: ${s.compared} compared, ${s.excluded} excluded, ` +
                `${s.differing} differing`);
    // A corpus that is mostly excluded compares nothing worth having.
    if (s.compared < 0.6 * (s.compared + s.excluded)) {
      console.log(`FAIL ${kind}: fewer than 60% of the cases were compared`);
      ++failed;
    }
  }
  for (const key of Object.keys(excludedBy).sort()) {
    const e = excludedBy[key];
    const reason = REASONS[key.split(' ')[1]];
    console.log(`  excluded ${key}: ${e.count} (${e.differing} of them ` +
                `answered differently): ${reason}`);
  }
  for (const m of mismatches.slice(0, 25)) {
    console.log(`FAIL ${m.kind} ${JSON.stringify(m.input)}\n` +
                `  cookie_rules_tool: ${JSON.stringify(m.ours)}\n` +
                `  tough-cookie:      ${JSON.stringify(m.theirs)}`);
  }
  if (mismatches.length > 25) {
    console.log(`... and ${mismatches.length - 25} more differences`);
  }
  failed += mismatches.length;
  let passed = 0;
  let skipped = 0;
  for (const s of Object.values(stats)) {
    passed += s.compared - s.differing;
    skipped += s.excluded;
  }
  console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
  process.exit(failed === 0 ? 0 : 1);
}

main();
