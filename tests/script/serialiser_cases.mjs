// Generated values for the post-message serialiser, and the comparison of the
// shipped serialiser with the reference form (JSON.stringify with the replacer
// that turns every Map into a plain object). The functions use nothing from
// outside themselves, so that their source can be evaluated in the realm whose
// serialiser is tested: a vm context here, a page of the real engine in the
// end-to-end tests. Values must come from that realm, or `instanceof Map`
// would not know their Maps.

// `count` cases from `seed`. A case builds a fresh value on every call,
// `build(note)`, whose toJSON methods, getters, proxy traps and valueOf
// methods tell `note` what is done to them; `around(fn, note)` runs fn with
// the case's changes to the page's prototypes in place.
// `mayStartOver` marks the values for which the shipped serialiser may give up
// and serialise again with the replacer alone: cycles, values deep enough to
// hold more than 256 objects and arrays open at once, strings that read like
// its marker.
export function serialiserCases(seed, count) {
  function prng(s) {
    return function () {
      s = (s + 0x6d2b79f5) | 0;
      var t = Math.imul(s ^ (s >>> 15), 1 | s);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  var STRING_PIECES = ['a', 'Zz', ' ', '"', '\\', '/', '\b', '\f', '\n', '\r', '\t', '\u0000', '\u0001',
    '\u001f', '\u007f', '\u2028', '\u2029', '\ud800', '\udbff', '\udc00', '\udfff', '\ud83d\ude00', '\u00e9',
    '\uffff', '\ufeff', '0', '-1', '4294967295', 'toJSON', '__proto__', 'constructor', '"\\u0000'];
  var KEYS = ['a', 'b', 'name', '0', '1', '2', '10', '01', '-0', '4294967294', '4294967295', '1.5', 'toJSON',
    'length', '', ' ', '\u2028', '\ud800', 'constructor', '__proto__'];
  var NUMBERS = [0, -0, 1, -1, 255, 256, 0.1, -0.5, 1e21, 1e-7, -1e-7, 5e-324, 1.7976931348623157e308,
    NaN, Infinity, -Infinity, 9007199254740993, 123456789.125];
  var DEPTHS = [100, 126, 127, 128, 255, 256, 257, 300, 3000];
  var MARKER = '\u0000array'; // what stands for a long array in the engine's text

  // Changes to the page's prototypes that a case may run under: each returns
  // the function that undoes it.
  function fixtures(note) {
    function define(target, key, descriptor) {
      var before = Object.getOwnPropertyDescriptor(target, key);
      descriptor.configurable = true;
      Object.defineProperty(target, key, descriptor);
      return function () {
        if (before) Object.defineProperty(target, key, before);
        else delete target[key];
      };
    }
    // A toJSON on `owner`'s prototype that records its calls.
    function toJSON(owner, result) {
      return function () {
        return define(owner.prototype, 'toJSON', {
          value: function (key) {
            note(owner.name + '.prototype.toJSON(' + JSON.stringify(key) + ')');
            return typeof result === 'function' ? result(this) : result;
          },
          writable: true
        });
      };
    }
    return [
      toJSON(Object, function (o) { return Array.isArray(o) ? 'array' : o; }),
      toJSON(Array, function (a) { return a.length; }),
      toJSON(BigInt, function (b) { return String(b); }),
      toJSON(String, 'boxed'),
      toJSON(Number, function (n) { return new Map([['n', Number(n)]]); }),
      toJSON(Map, function (m) { return m.size > 1 ? m : 'small map'; }),
      function () {
        return define(Array.prototype, '3', { get: function () { note('Array.prototype[3]'); return new Map([['hole', 3]]); } });
      },
      function () {
        return define(Object.prototype, '5', { get: function () { note('Object.prototype[5]'); return 5; } });
      },
      function () {
        return define(Map.prototype, 'entries', {
          value: function () { note('Map.prototype.entries'); return [['replaced', this.size]][Symbol.iterator](); },
          writable: true
        });
      },
    ];
  }

  function makeCase(name, caseSeed, flags) {
    var fixture = -1;
    if (flags.fixture) fixture = Math.floor(prng(caseSeed ^ 0x5bd1e995)() * fixtures(null).length);
    return {
      name: name,
      mayStartOver: !!(flags.cycle || flags.deep || flags.collision),
      around: function (fn, note) {
        var undo = fixture >= 0 ? fixtures(note)[fixture]() : null;
        try {
          return fn();
        } finally {
          if (undo) undo();
        }
      },
      build: function (note) {
        var r = prng(caseSeed);
        var ids = 0;
        var ancestors = [];
        var made = [];
        // Hooks whose results change from call to call are left out where the
        // serialiser may start over: there its second pass would see them
        // changed.
        var stateful = !flags.cycle && !flags.deep && !flags.collision;
        function below(p) { return r() < p; }
        function pick(list) { return list[Math.floor(r() * list.length)]; }
        function int(n) { return Math.floor(r() * n); }

        function string() {
          var s = '';
          for (var n = int(4); n > 0; n--) s += pick(STRING_PIECES);
          if (flags.collision && below(0.3)) s = below(0.5) ? MARKER : s + MARKER;
          return s;
        }
        function key() { return below(0.6) ? pick(KEYS) : string(); }

        function leaf() {
          var x = r();
          if (x < 0.25) return pick(NUMBERS);
          if (x < 0.4) return int(256);
          if (x < 0.47) return (r() - 0.5) * Math.pow(10, int(40) - 20);
          if (x < 0.65) return string();
          if (x < 0.7) return below(0.5);
          if (x < 0.76) return null;
          if (x < 0.82) return undefined;
          if (x < 0.86) return Symbol(string());
          if (x < 0.9) return function () {};
          if (x < 0.9025) return BigInt(int(1000));
          if (x < 0.91 && typeof document !== 'undefined' && document.all) return document.all;
          return pick(NUMBERS);
        }

        // A value that may stand for a container made earlier: an ancestor (a
        // cycle) when the case has cycles, else one that is finished.
        function earlier() {
          if (flags.cycle && ancestors.length && below(0.5)) return pick(ancestors);
          var m = made.length ? pick(made) : undefined;
          return ancestors.indexOf(m) < 0 ? m : undefined;
        }

        var budget = 300; // values, besides the long runs of numbers
        function value(depth) {
          if (--budget < 0 || depth >= 4 || below(0.3)) return leaf();
          if (below(flags.cycle ? 0.25 : 0.05)) {
            var e = earlier();
            if (e !== undefined) return e;
          }
          var kinds = [object, array, array, longArray, sparseArray, map, map, withToJSON, withGetter, proxy,
            boxed, builtin, arrayWithExtras, functionWithToJSON, classInstance];
          return pick(kinds)(depth);
        }

        // An own property, even one named __proto__.
        function put(o, k, v) {
          Object.defineProperty(o, k, { value: v, writable: true, enumerable: true, configurable: true });
        }

        function container(c, depth, fill) {
          made.push(c);
          ancestors.push(c);
          fill(depth + 1);
          ancestors.pop();
          return c;
        }

        function object(depth) {
          var o = below(0.15) ? Object.create(null) : {};
          return container(o, depth, function (d) {
            for (var n = int(5); n > 0; n--) put(o, key(), value(d));
            if (below(0.1)) Object.defineProperty(o, 'hidden', { value: value(d), enumerable: false });
            if (below(0.1)) o[Symbol('s')] = value(d);
          });
        }

        function array(depth) {
          var a = [];
          var n = below(0.8) ? int(8) : 10 + int(12);
          return container(a, depth, function (d) {
            for (var i = 0; i < n; i++) a.push(value(d));
          });
        }

        // Long enough to be written in runs and stretches: mostly numbers,
        // other values here and there or at the edges of runs and stretches.
        function longArray(depth) {
          var a = [];
          var n = below(0.99) ? 17 + int(600) : 65536 + int(300);
          return container(a, depth, function (d) {
            var i;
            if (n > 1000) {
              for (i = 0; i < n; i++) a.push((i * 7) & 255);
            } else {
              var p = pick([0, 0.01, 0.1, 0.3]);
              for (i = 0; i < n; i++) {
                a.push(below(p) ? value(d) : below(0.9) ? int(256) : pick([pick(NUMBERS), null, 'x', undefined]));
              }
            }
            for (var k = int(4); k > 0; k--) {
              var at = pick([0, 1, 16, 17, 255, 256, 257, 511, 512, 65535, 65536, 65537, n - 1]);
              if (at < n) a[at] = value(d);
            }
            if (below(0.2)) element(a, int(n), d);
          });
        }

        // Element `i` of `a` becomes a getter, whose result may change from
        // read to read.
        function element(a, i, depth) {
          var id = ++ids;
          ancestors.push(a);
          var results = [value(depth), mapOr(depth)];
          ancestors.pop();
          var reads = 0;
          Object.defineProperty(a, i, {
            get: function () {
              note('element get#' + id + '[' + i + ']');
              return results[stateful ? reads++ % 2 : 0];
            },
            enumerable: true,
            configurable: true
          });
        }

        function sparseArray(depth) {
          var a = [];
          a.length = int(40);
          return container(a, depth, function (d) {
            for (var n = int(4); n > 0; n--) a[int(a.length + 3)] = value(d);
          });
        }

        function map(depth) {
          var m = below(0.1) ? new (class extends Map {})() : new Map();
          return container(m, depth, function (d) {
            for (var n = int(5); n > 0; n--) {
              var k = pick([key(), key(), int(5), -0, NaN, true, null, undefined, {}, Symbol('k'), new Map()]);
              m.set(k, mapOr(d));
            }
            if (below(0.05)) {
              m.entries = function () { note('own entries'); return Map.prototype.entries.call(this); };
            }
          });
        }

        function mapOr(depth) {
          return depth < 4 && below(0.35) ? map(depth) : value(depth);
        }

        function withToJSON(depth) {
          var id = ++ids;
          var o = {};
          return container(o, depth, function (d) {
            var results = [value(d), mapOr(d)];
            if (below(0.3)) o.x = value(d);
            var calls = 0;
            var toJSON = function (k) {
              note('toJSON#' + id + '(' + JSON.stringify(k) + ')');
              return results[stateful ? calls++ % 2 : 0];
            };
            var how = int(5);
            if (how === 0) {
              Object.defineProperty(o, 'toJSON', {
                get: function () { note('get toJSON#' + id); return toJSON; },
                enumerable: below(0.5)
              });
            } else if (how === 1) {
              o.toJSON = 'not callable';
            } else if (how === 2 && typeof document !== 'undefined' && document.all) {
              o.toJSON = document.all;
            } else {
              o.toJSON = toJSON;
            }
          });
        }

        function withGetter(depth) {
          var id = ++ids;
          var o = {};
          return container(o, depth, function (d) {
            for (var n = 1 + int(3); n > 0; n--) {
              var results = [value(d), mapOr(d)];
              (function (k, results, throws) {
                var reads = 0;
                Object.defineProperty(o, k, {
                  get: function () {
                    note('get#' + id + '.' + k);
                    if (throws) throw new Error('getter ' + id + ' throws');
                    return results[stateful ? reads++ % 2 : 0];
                  },
                  enumerable: !below(0.1),
                  configurable: true
                });
              })(key(), results, below(0.03));
            }
          });
        }

        function proxy(depth) {
          var id = ++ids;
          var isArray = below(0.5);
          var target = isArray ? [] : {};
          var p;
          var revoke = null;
          var handler = {
            get: function (t, k, receiver) {
              note('proxy#' + id + '.get(' + String(k) + ')');
              if (stateful && k === '0' && gets++ === 1) return new Map([['second', 'read']]);
              if (k === 'length' && oddLength !== undefined) return oddLength;
              return Reflect.get(t, k, receiver);
            },
            ownKeys: function (t) {
              note('proxy#' + id + '.ownKeys');
              var keys = Reflect.ownKeys(t);
              return reversed ? keys.reverse() : keys;
            },
            getOwnPropertyDescriptor: function (t, k) {
              note('proxy#' + id + '.getOwnPropertyDescriptor(' + String(k) + ')');
              return Reflect.getOwnPropertyDescriptor(t, k);
            },
            getPrototypeOf: function (t) {
              note('proxy#' + id + '.getPrototypeOf');
              if (revoke !== null && revokeOnPrototype) revoke();
              return mapPrototype ? Map.prototype : Reflect.getPrototypeOf(t);
            },
            has: function (t, k) {
              note('proxy#' + id + '.has(' + String(k) + ')');
              return Reflect.has(t, k);
            }
          };
          var gets = 0;
          // A length the engine must convert: ToLength of it.
          var oddLength = isArray && below(0.3) ? pick(['3', 2.5, -1, NaN, null, true, '1e1', {
            valueOf: function () { note('length valueOf#' + id); return 18; }
          }]) : undefined;
          var reversed = !isArray && below(0.3);
          var mapPrototype = below(0.03);
          var revokeOnPrototype = below(0.03);
          var slot = made.length;
          container(target, depth, function (d) {
            if (isArray) {
              for (var n = int(20); n > 0; n--) target.push(value(d));
            } else {
              for (var m = int(5); m > 0; m--) put(target, key(), value(d));
            }
          });
          if (revokeOnPrototype || below(0.02)) {
            var r2 = Proxy.revocable(target, handler);
            p = r2.proxy;
            revoke = r2.revoke;
            if (!revokeOnPrototype) revoke();
          } else {
            p = new Proxy(target, handler);
          }
          made[slot] = p;
          return p;
        }

        function boxed() {
          var id = ++ids;
          switch (int(8)) {
            case 0: return new Number(pick(NUMBERS));
            case 1: return new String(string());
            case 2: return new Boolean(below(0.5));
            case 3: return Object(Symbol('boxed'));
            case 4: return below(0.2) ? Object(BigInt(1)) : new Number(1);
            case 5: {
              var n = new Number(7);
              n.valueOf = function () { note('valueOf#' + id); return 8; };
              n.toString = function () { note('toString#' + id); return 'nine'; };
              return n;
            }
            case 6: {
              var s = new String('seven');
              s.toString = function () { note('toString#' + id); return 'eight'; };
              s[Symbol.toPrimitive] = below(0.5) ? undefined : function (hint) {
                note('toPrimitive#' + id + '(' + hint + ')');
                return 'nine';
              };
              return s;
            }
            default: {
              var b = new Boolean(false);
              b.valueOf = function () { note('valueOf#' + id); return true; };
              return b;
            }
          }
        }

        function builtin(depth) {
          switch (int(12)) {
            case 0: return new Date(int(2) ? 86400000 * int(20000) : NaN);
            case 1: {
              var d = new Date(0);
              d.toISOString = function () { note('toISOString'); return 'then'; };
              return d;
            }
            case 2: {
              var u = new Uint8Array(int(20));
              for (var i = 0; i < u.length; i++) u[i] = int(256);
              if (below(0.2)) u.extra = value(depth + 1);
              return u;
            }
            case 3: return new Float64Array([NaN, -0, 1.5, Infinity]);
            case 4: return below(0.3) ? new BigInt64Array([BigInt(1)]) : new Int16Array([-1, 2]);
            case 5: return new ArrayBuffer(4);
            case 6: return new DataView(new ArrayBuffer(2));
            case 7: return new Set([1, 2]);
            case 8: return /re/g;
            case 9: return new Error('e');
            case 10: return (function () { return arguments; })(1, 'two', new Map([[3, 4]]));
            default: return Object.freeze({ frozen: value(depth + 1) });
          }
        }

        function arrayWithExtras(depth) {
          var a = array(depth);
          a.extra = value(depth + 1);
          if (a.length && below(0.5)) element(a, int(a.length), depth + 1);
          if (below(0.5)) {
            var id = ++ids;
            a.toJSON = function (k) { note('array toJSON#' + id + '(' + JSON.stringify(k) + ')'); return [k, this.length]; };
          }
          return a;
        }

        function functionWithToJSON(depth) {
          var id = ++ids;
          var f = function () {};
          var result = value(depth + 1);
          f.toJSON = function (k) { note('function toJSON#' + id + '(' + JSON.stringify(k) + ')'); return result; };
          return f;
        }

        function classInstance(depth) {
          var id = ++ids;
          var Shape = class {
            constructor() { this.side = value(depth + 1); }
            get area() { note('area#' + id); return 1; }
          };
          if (below(0.5)) {
            Shape.prototype.toJSON = function (k) {
              note('Shape toJSON#' + id + '(' + JSON.stringify(k) + ')');
              return { shape: this.side };
            };
          }
          return new Shape();
        }

        function nested(depth) {
          var inner = value(2);
          for (var n = pick(DEPTHS); n > 0; n--) {
            var k = int(3);
            inner = k === 0 ? [inner] : k === 1 ? { next: inner } : new Map([['next', inner]]);
          }
          return inner;
        }

        var top = value(0);
        if (flags.deep) top = { before: top, deep: nested(0), after: value(1) };
        if (flags.cycle && !below(0.3)) {
          // A cycle for certain: through an array, an object or a Map.
          var holder = below(0.5) ? [value(1)] : { a: value(1) };
          var link = int(3);
          var back = link === 0 ? [holder] : link === 1 ? { back: holder } : [1, 2, new Map([['back', holder]])];
          if (Array.isArray(holder)) holder.push(back); else holder.b = back;
          top = below(0.5) ? holder : [top, holder];
        }
        return top;
      }
    };
  }

  var cases = [];
  var r = prng(seed);
  for (var i = 0; i < count; i++) {
    var x = r();
    var flags = {
      cycle: x < 0.06,
      deep: x >= 0.06 && x < 0.09,
      collision: x >= 0.09 && x < 0.12,
      fixture: r() < 0.15
    };
    var caseSeed = Math.floor(r() * 4294967296) | 0;
    var name = 'case ' + i + (flags.cycle ? ' (cycle)' : '') + (flags.deep ? ' (deep)' : '') +
      (flags.collision ? ' (marker-like strings)' : '') + (flags.fixture ? ' (changed prototypes)' : '');
    cases.push(makeCase(name, caseSeed, flags));
  }
  return cases;
}

// Cases chosen by hand: arrays at and around the lengths and positions where
// the serialiser changes how it writes them, cycles through each kind of
// container, depths around its limit and the engine's, a page string that is
// its marker, and roots of every kind. Same shape as serialiserCases'.
export function fixedSerialiserCases() {
  var cases = [];
  function add(name, build, mayStartOver) {
    cases.push({ name: name, mayStartOver: !!mayStartOver, around: function (fn) { return fn(); }, build: build });
  }
  function bytes(n) {
    var a = new Array(n);
    for (var i = 0; i < n; i++) a[i] = (i * 131) & 255;
    return a;
  }
  // An element that records its toJSON call, with the key it was given.
  function recorded(note, i) {
    return { i: i, toJSON: function (key) { note('toJSON(' + key + ')'); return [key, new Map([['i', i]])]; } };
  }
  function deep(n, kind) {
    var v = 0;
    for (var i = 0; i < n; i++) v = kind === 'array' ? [v] : kind === 'object' ? { v: v } : new Map([['v', v]]);
    return v;
  }

  var lengths = [0, 1, 15, 16, 17, 255, 256, 257, 513, 65535, 65536, 65537, 131073];
  var positions = [0, 1, 15, 16, 17, 254, 255, 256, 257, 65535, 65536, 65537];
  lengths.forEach(function (n) {
    add(n + ' bytes in the envelope', function () {
      return { cmd: 'korvel', callback: 1, error: 2, __korvelModule: 'Fs',
        message: { cmd: 'writeFile', path: 'a.bin', contents: bytes(n), options: { dir: 6 } } };
    });
    positions.concat([n - 1]).forEach(function (at) {
      if (at < 0 || at >= n) return;
      add(n + ' bytes, an object with a toJSON at ' + at, function (note) {
        var a = bytes(n);
        a[at] = recorded(note, at);
        if (at + 1 < n) a[at + 1] = new Map([['after', at]]);
        return a;
      });
    });
  });
  add('plain values of every kind in a long array', function () {
    var a = bytes(300);
    var odd = [-0, NaN, Infinity, 1e21, 5e-324, 'x"\\\n\u2028\ud800', true, false, null, undefined, Symbol('s'), function () {}];
    for (var i = 0; i < odd.length; i++) a[17 * i] = odd[i];
    return a;
  });
  add('holes in a long array and a short one', function () {
    var a = bytes(70000);
    delete a[3];
    delete a[69999];
    var b = [1, , 3];
    b.length = 5;
    return [a, b];
  });
  add('a long array read through a proxy', function (note) {
    var target = bytes(600);
    target[300] = { at: 300 };
    return new Proxy(target, {
      get: function (t, k, r) { if (k === '299' || k === 'length') note('get ' + String(k)); return Reflect.get(t, k, r); }
    });
  });

  add('a cycle through objects only', function () { var o = { a: {} }; o.a.b = o; return [1, o]; }, true);
  add('a cycle through a short array', function () { var o = { a: [1, 2] }; o.a.push(o); return o; }, true);
  add('a cycle through a long array', function () { var o = { a: bytes(300) }; o.a[200] = { back: o }; return o; }, true);
  add('an array that holds itself', function () { var a = [1]; a.push(a); return a; }, true);
  add('a Map that holds itself', function () { var m = new Map(); m.set('m', m); return m; }, true);
  add('an array whose element answers the array itself, then a number', function (note) {
    var a = [];
    var reads = 0;
    Object.defineProperty(a, 0, { get: function () { note('a[0]'); return reads++ ? 1 : a; }, enumerable: true });
    return a;
  }, true);
  add('the same object twice, not a cycle', function () { var o = { x: [1] }; return [o, o, bytes(40), { o: o }]; });
  [126, 127, 128, 255, 256, 257, 1000].forEach(function (n) {
    ['array', 'object', 'map'].forEach(function (kind) {
      add(n + ' levels of ' + kind + 's', function () { return deep(n, kind); }, true);
    });
  });
  add('100000 levels of arrays', function () { return deep(100000, 'array'); }, true);
  add('a page string that is the marker', function () {
    return { s: '\u0000array', bytes: bytes(40), o: { '\u0000array': [1, 2, 3] } };
  }, true);
  add('a key that is the marker', function () { return [bytes(20), { '\u0000array': 1 }]; }, true);
  add('a page string holding the marker, in a long array', function () {
    var a = bytes(100);
    a[50] = 'x\u0000array';
    return [a, bytes(20)];
  }, true);
  [undefined, null, 0, -0, 'text', true, Symbol('root'), function () {}, BigInt(1), [], {}, new Map(), new Date(0),
    new Uint8Array([1, 2])].forEach(function (root, i) {
    add('a root of kind ' + i + ' (' + typeof root + ')', function () { return root; });
  });
  return cases;
}

// Serialises every case's value with `reference` and with `shipped`, each on a
// fresh build, and returns the differences: the text (or error) must be the
// same, and so must the record of what was done to the value, except that
// where the shipped serialiser may start over its record may begin with part
// of the reference's. `shipped` and `reference` take a value and return its
// text. Records are kept in arrays without a prototype, as some cases give
// Array.prototype an element of its own.
export function compareSerialisers(cases, shipped, reference) {
  function outcome(serialise, c) {
    var record = [];
    Object.setPrototypeOf(record, null);
    var note = function (text) { record[record.length] = text; };
    var value = c.build(note);
    var result = c.around(function () {
      try {
        return { text: serialise(value) };
      } catch (e) {
        return { error: e instanceof Error ? e.name + ': ' + e.message : 'thrown ' + String(e) };
      }
    }, note);
    result.record = record;
    return result;
  }
  function show(o) {
    var s = 'text' in o ? (o.text === undefined ? 'undefined' : o.text) : o.error;
    return s.length > 300 ? s.slice(0, 300) + '... (' + s.length + ' characters)' : s;
  }
  // Whether `a` from `from` on is `b` up to `length`.
  function same(a, from, b, length) {
    for (var i = 0; i < length; i++) if (a[from + i] !== b[i]) return false;
    return true;
  }
  function list(record) {
    var s = '';
    for (var i = 0; i < record.length; i++) s += (i ? ' ' : '') + record[i];
    return s.length > 600 ? s.slice(0, 600) + '...' : s;
  }
  var differences = [];
  for (var i = 0; i < cases.length; i++) {
    var c = cases[i];
    var expected = outcome(reference, c);
    var got = outcome(shipped, c);
    if (expected.text !== got.text || expected.error !== got.error) {
      differences.push(c.name + ': expected ' + show(expected) + '\n  got ' + show(got));
      continue;
    }
    // Where the engine runs out of stack depends on how much of it was in
    // use already: what was done before differs in length.
    if (/^RangeError/.test(expected.error)) continue;
    var a = got.record;
    var b = expected.record;
    var first = a.length - b.length; // the length of a first pass cut short
    var equal = first === 0 && same(a, 0, b, b.length);
    var startedOver = c.mayStartOver && first > 0 && same(a, 0, b, first) && same(a, first, b, b.length);
    if (!equal && !startedOver) {
      differences.push(c.name + ': same text, but the value saw\n  ' + list(a) + '\n  instead of\n  ' + list(b));
    }
  }
  return differences;
}
