// Conversions between JavaScript values and native values, both ways, and the type check that screens
// arguments before they are converted.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { ERROR, checkMessage, loadModule, log, napiMessage } from './harness.mjs';

const m = loadModule();

// Calls `call`, expecting it to be refused with exactly one ERROR line matching `message`.
function assertRefused(call, message) {
  const mark = log.mark();
  assert.equal(call(), undefined);
  const lines = log.since(mark);
  assert.equal(lines.length, 1, JSON.stringify(lines));
  assert.equal(lines[0].level, ERROR);
  assert.match(lines[0].text, message);
}

const WARNING = 2;

// `levels` containers around the string "bottom".
const nestBottom = (levels, wrap) => {
  let value = 'bottom';
  for (let i = 0; i < levels; ++i) value = wrap(value);
  return value;
};

const nest = (levels, wrap) => {
  let value = 0;
  for (let i = 0; i < levels; ++i) value = wrap(value);
  return value;
};

describe('JavaScript to native', () => {
  // The native shape as the test module describes it: alternatives named, keys in native order.
  const shapes = [
    ['the empty string', '', 'string()'],
    ['a string with a NUL byte', 'a\0b', 'string(a\\0b)'],
    ['an integral number, as a double', 42, 'double(42)'],
    ['a bool', true, 'bool(true)'],
    ['null', null, 'null'],
    ['undefined, as null', undefined, 'null'],
    ['an object without its undefined property', { b: 1, a: undefined, c: null }, '{b:double(1),c:null}'],
    ['keys in byte order', { z: 1, a: 2, B: 3, ab: 4, 'é': 5 }, '{B:double(3),a:double(2),ab:double(4),z:double(1),é:double(5)}'],
    ['numeric keys as strings', { 10: 'y', 2: 'x' }, '{10:string(y),2:string(x)}'],
    ['a key with a NUL byte', { 'k\0ey': 1, k: 2 }, '{k:double(2),k\\0ey:double(1)}'],
    ['an array with undefined and a hole', [1, undefined, 'x', , 5], '[double(1),null,string(x),null,double(5)]'], // eslint-disable-line no-sparse-arrays
    ['nested containers', { a: { b: [true, { c: 'd' }] } }, '{a:{b:[bool(true),{c:string(d)}]}}'],
    ['a value shared by two properties', (() => { const s = { v: 1 }; return { a: s, b: [s] }; })(),
      '{a:{v:double(1)},b:[{v:double(1)}]}'],
  ];
  for (const [label, value, shape] of shapes) {
    it(`converts ${label}`, () => assert.equal(m.describe(value), shape));
  }

  it('keeps every byte of a string', () => {
    for (const text of ['', 'x', 'héllo wörld', '\u{1F600} and \u20AC', 'nul\0inside\0', 'x'.repeat(100000)]) {
      assert.equal(m.echoString(text), text);
    }
  });

  it('keeps a string whole at every length around the size that one read takes, whatever its last character', () => {
    for (let length = 115; length <= 135; ++length) {
      for (const last of ['', '\u00e9', '\u4e2d', '\u{1F600}']) {
        const text = 'a'.repeat(length) + last;
        assert.equal(m.echoString(text), text, `${length} + ${JSON.stringify(last)}`);
        assert.deepEqual(m.echoObjects([{ [text]: text }]), [{ [text]: text }]);
      }
    }
  });

  it('converts a vector of JSObject element by element', () => {
    assert.deepEqual(m.echoObjects([]), []);
    assert.deepEqual(m.echoObjects([{}]), [{}]);
    assert.deepEqual(m.echoObjects([{ uri: 'a', priority: 'high' }, { n: [1, { deep: null }] }]),
      [{ priority: 'high', uri: 'a' }, { n: [1, { deep: null }] }]);
  });

  describe('refuses a BigInt at any depth', () => {
    const message = checkMessage('NapiConversions.cpp',
      '[nativeJsValueFromNapiValue] BigInt is not supported within JSArray or JSObject.', 'valueType != napi_bigint');
    for (const [label, value] of [['itself', 10n], ['in an array', [1, { x: 10n }]], ['in an object', { a: [2, 10n] }]]) {
      it(label, () => assertRefused(() => m.describe(value), message));
    }
  });

  describe('refuses values nested deeper than 64 levels', () => {
    const message = checkMessage('NapiConversions.cpp',
      '[nativeJsValueFromNapiValue] Value nests arrays and objects deeper than 64 levels.',
      'nesting.depth < kMaxNestingDepth');
    const wrappers = [['arrays', (v) => [v]], ['objects', (v) => ({ a: v })], ['both', (v) => [{ a: v }]]];
    for (const [label, wrap] of wrappers) {
      it(`of ${label}`, () => {
        const levels = label === 'both' ? 32 : 64;
        assert.notEqual(m.describe(nest(levels, wrap)), undefined);
        assertRefused(() => m.describe(nest(levels + 1, wrap)), message);
      });
    }
    it('counting the array of a vector parameter as a level', () => {
      assert.equal(m.echoObjects([nest(63, (v) => ({ a: v }))]).length, 1);
      assertRefused(() => m.echoObjects([nest(64, (v) => ({ a: v }))]), message);
    });
    it('however deep the stack already is', () => {
      const recurse = (n) => (n === 0 ? m.describe(nest(100000, (v) => [v])) : recurse(n - 1));
      assertRefused(() => recurse(1000), message);
    });
  });

  describe('refuses a value that contains itself', () => {
    const message = checkMessage('NapiConversions.cpp', '[nativeJsValueFromNapiValue] Value contains itself.',
      '!containsItself');
    const cycles = {
      'an array holding itself': () => { const a = [1]; a.push(a); return a; },
      'an object holding itself': () => { const o = {}; o.self = o; return o; },
      'a cycle three levels long': () => { const o = { a: { b: [] } }; o.a.b.push(o); return o; },
      'an array reached again through an object and an array': () => { const a = [{ b: [] }]; a[0].b.push(a); return a; },
      // Walked path by path this would take 2^64 steps before the depth limit.
      'an object referring to itself twice': () => { const o = {}; o.p = o; o.q = o; return o; },
    };
    for (const [label, make] of Object.entries(cycles)) {
      it(label, () => assertRefused(() => m.describe(make()), message));
    }
    it('given to a JSArray parameter', () => {
      const a = [];
      a.push({ back: a });
      assertRefused(() => m.describeArray(a), message);
    });
  });
});

describe('refuses an argument larger than the budget of one conversion', () => {
  const values = checkMessage('NapiConversions.cpp', '[nativeJsValueFromNapiValue] Value holds more than 1048576 values.',
    'count <= nesting.valuesLeft');
  const bytes = checkMessage('NapiConversions.cpp',
    '[nativeJsValueFromNapiValue] Value holds more than 67108864 bytes of strings.', 'count <= nesting.bytesLeft');
  // Each level refers to the one below twice: 2^levels paths through a graph of `levels` objects.
  const shared = (levels) => nest(levels, (v) => ({ a: v, b: v }));
  const cases = [
    ['a graph of shared sub-objects 30 levels high', () => m.describe(shared(30)), values],
    ['a sparse array of 10^8 holes', () => m.describe(new Array(1e8)), values],
    ['a sparse array given to a JSArray parameter', () => m.describeArray(new Array(1e8)), values],
    ['an object of 2^20 + 1 properties', () => {
      const o = {};
      for (let i = 0; i <= 1 << 20; ++i) o[i] = 0;
      return m.describeObject(o);
    }, values],
    ['strings of 64 MiB and one byte in all', () => m.describe(['x'.repeat(32 << 20), 'y'.repeat((32 << 20) + 1)]), bytes],
  ];
  for (const [label, call, message] of cases) {
    it(`such as ${label}, and does not call the method`, () => {
      const before = m.touches().count;
      assertRefused(call, message);
      assert.equal(m.touches().count, before);
    });
  }

  it('takes a preload of 10,000 sources of five keys each', () => {
    const sources = Array.from({ length: 10000 }, (_, i) => ({
      uri: `https://example.com/${i}.png`, priority: 'high', cache: 'web', width: 100, height: 200,
    }));
    assert.deepEqual(m.echoObjects(sources), sources);
  });
});

describe('keys that read as the same UTF-8', () => {
  it('keep the later value and are logged at WARNING with the key as it arrived', () => {
    const mark = log.mark();
    assert.equal(m.describe({ '\uD800': 1, '\uDBFF': 2, 'a"\\': 3 }), '{a"\\\\:double(3),\uFFFD:double(2)}');
    assert.deepEqual(log.since(mark), [{
      level: WARNING,
      text: '[nativeJsValueFromNapiValue] Property key "\\uDBFF" is the same as another key once read as UTF-8; the ' +
        'later value is kept.',
    }]);
  });
});

describe('native to JavaScript', () => {
  const samples = [
    ['int8', -1], ['int16', -32768], ['uint8', 255], ['uint16', 65535], ['int32', -2147483648],
    ['uint32', 4294967295], ['int64', 2 ** 53], ['float', 0.10000000149011612], ['double', 0.1],
    ['null', null], ['bool', true], ['string', 'a\0b'], ['emptyString', ''], ['emptyArray', []], ['emptyObject', {}],
  ];
  for (const [name, expected] of samples) {
    it(`converts the ${name} alternative`, () => assert.deepEqual(m.nativeSample(name), expected));
  }

  it('gives a 64-bit integer as a number, not a BigInt', () => {
    assert.equal(typeof m.nativeSample('int64'), 'number');
  });

  it('creates properties in the native key order', () => {
    assert.deepEqual(Object.keys(m.nativeSample('keys')), ['B', 'a', 'ab', 'b', 'é']);
    assert.deepEqual(Object.keys(m.echoObject({ b: 1, a: 2 })), ['a', 'b']);
  });

  it('names a property by all bytes of its key, NUL bytes included', () => {
    const value = m.nativeSample('nulKey');
    assert.deepEqual(Object.keys(value), ['k', 'k\0ey']);
    assert.equal(value['k\0ey'], 1);
    assert.equal(value.k, 2);
  });

  it('makes "__proto__" an own property and leaves the prototype alone', () => {
    for (const value of [m.nativeSample('protoKey'), m.echoObject(JSON.parse('{"__proto__": {"polluted": true}}'))]) {
      assert.deepEqual(Object.getOwnPropertyNames(value), ['__proto__']);
      assert.equal(Object.getPrototypeOf(value), Object.prototype);
    }
  });

  describe('refuses values nested deeper than 64 levels', () => {
    const message = checkMessage('NapiConversions.cpp',
      '[napiValueFromNativeJsValue] Value nests arrays and objects deeper than 64 levels.', 'depth < kMaxNestingDepth');
    for (const kind of ['array', 'object']) {
      const wrap = kind === 'array' ? (v) => [v] : (v) => ({ in: v });
      it(`of ${kind}s, however deep they go`, () => {
        assert.deepEqual(m.deepNative(64, kind), nestBottom(64, wrap));
        for (const depth of [65, 1e6]) assertRefused(() => m.deepNative(depth, kind), message);
      });
    }
  });

  it('reports an object whose properties cannot be defined, and leaves the pending exception to JavaScript', () => {
    const mark = log.mark();
    assert.throws(() => m.convertObjectWithPendingException(), { message: 'pending before the conversion' });
    const lines = log.since(mark);
    assert.equal(lines.length, 1, JSON.stringify(lines));
    assert.equal(lines[0].level, ERROR);
    assert.match(lines[0].text, napiMessage('NapiConversions.cpp',
      '[napiValueFromJsonContainer] Unable to set property in created napi object.', /An exception is pending/));
    assert.deepEqual(m.echoObject({ a: 1 }), { a: 1 });
  });

  it('keeps the shape of nested containers', () => {
    const inner = { s: 'in\0ner', x: 1 };
    assert.deepEqual(m.nativeSample('nested'), { list: [inner, [], null, false], object: { inner } });
  });

  it('round-trips values through every parameter type', () => {
    const value = { list: [1.5, 'two', null, [true, {}]], nested: { a: { b: 'c' } }, '': 'empty key' };
    assert.deepEqual(m.echoValue(value), value);
    assert.deepEqual(m.echoObject(value), value);
    assert.deepEqual(m.echoArray(value.list), value.list);
    assert.deepEqual(m.echoValue([1, , 3]), [1, null, 3]); // eslint-disable-line no-sparse-arrays
    assert.equal(m.echoDouble(-0), -0);
    assert.ok(Number.isNaN(m.echoDouble(NaN)));
    assert.equal(m.echoBool(false), false);
  });
});

describe('the type check', () => {
  const check = m.typeCheckHook();
  const fn = () => {};
  // [native type, accepted values, refused values]
  const table = [
    ['vector<JSObject>', [[], [1], null, undefined], [{}, 'x', 1]],
    ['vector<double>', [[], ['not looked at']], [{}, 1]],
    ['JSObject', [{}, [], null, undefined], [fn, 'x', 1, true]],
    ['JSArray', [[], null], [{}, fn, 'x']],
    ['int32', [1.5, -0, NaN], ['1', true, 1n, {}]],
    ['uint32', [1], ['1']],
    ['int64', [1], ['1']],
    ['float', [1], ['1']],
    ['double', [1], ['1', 1n]],
    ['int8', [null, undefined], [1]],
    ['int16', [], [1]],
    ['uint64', [], [1]],
    ['bool', [true, false, undefined], [0, 'true']],
    ['string', ['', 'x', null], [1, {}, Symbol('s')]],
    ['JsonContainer', [1, 's', true, {}, [], fn, Symbol('s'), 10n, null, undefined], []],
    ['NativeJsValue', [1, 's', true, {}, [], fn, 10n, null], []],
    ['BigInt', [10n, null], [10, '10']],
    ['Callback', [fn, null], [{}, 1]],
    ['ArrayBuffer', [new ArrayBuffer(4), null], [new Uint8Array(4), {}, []]],
    ['proxy::JSObject', [{}, []], [fn]],
    ['proxy::JSArray', [[]], [{}]],
    ['Error', [null], [new Error('x'), 'x']],
  ];
  for (const [type, accepted, refused] of table) {
    it(`for ${type}`, () => {
      for (const value of accepted) assert.equal(check(type, value), true, `${type} accepts ${String(value)}`);
      for (const value of refused) assert.equal(check(type, value), false, `${type} refuses ${String(value)}`);
    });
  }
});

describe('the static enum map', () => {
  it('holds its six pairs', () => {
    assert.deepEqual([0, 1, 2, 3, 4, 5, 6, -1].map((key) => m.staticEnumMapLookup(key)), [0, 2, 2, 5, 1, 6, null, null]);
  });
});
