// A JavaScript call's road through a method container: argument count and type checks, conversion
// failures, exceptions from the member function, and calls that re-enter the module.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { DEBUG, ERROR, checkMessage, loadModule, log, napiMessage, releaseAfterEach } from './harness.mjs';

const m = loadModule();
releaseAfterEach(m);
const STRING = 'std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >';
const NS = 'com::ulmeda::tavrin::turbomodule';

// Calls `call` and returns its result and the bridge's lines meanwhile, with the touch count before
// and after (the member function `touch` counts its calls).
function observe(call) {
  const mark = log.mark();
  const touchesBefore = m.touches().count;
  const result = call();
  const lines = log.since(mark);
  return { result, lines, touched: m.touches().count - touchesBefore };
}

// A call stopped by a check of the method container: undefined comes back, the member function is
// not called, and one ERROR line carries the check message.
function assertRefused(call, text, condition) {
  const { result, lines, touched } = observe(call);
  assert.equal(result, undefined);
  assert.equal(touched, 0);
  assert.equal(lines.length, 1, JSON.stringify(lines));
  assert.equal(lines[0].level, ERROR);
  assert.match(lines[0].text, checkMessage('MethodContainer.h', text, condition));
}

describe('the argument count check', () => {
  const cases = [
    ['echoString()', () => m.echoString(), 1, 1, 0],
    ['touch()', () => m.touch(), 1, 1, 0],
    ['describePair(1)', () => m.describePair(1), 2, 2, 1],
    ["join('a', true)", () => m.join('a', true), 3, 3, 2],
  ];
  for (const [label, call, required, total, received] of cases) {
    it(`refuses ${label} without calling the member function`, () => {
      assertRefused(call,
        `Native method requests ${required} args (${total} total, 0 runtime), but received only ${received} JavaScript args`,
        'providedArgCount >= requiredNativeArgCount');
    });
  }

  it('lets more arguments than parameters through without reading them', () => {
    const { result, lines, touched } = observe(() => m.touch('tag', 1n, Symbol('never read')));
    assert.equal(result, undefined);
    assert.equal(touched, 1);
    assert.deepEqual(lines, []);
    assert.equal(m.echoString('a', 'b'), 'a');
    assert.equal(m.executorRuns(1, 2, 3), m.executorRuns());
  });
});

describe('the argument type check', () => {
  const cases = [
    ['a number for a string', () => m.touch(5), STRING],
    ['a string for a bool', () => m.echoBool('true'), 'bool'],
    ['a string for a double', () => m.echoDouble('1'), 'double'],
    ['a function for a JSObject', () => m.echoObject(() => {}), `${NS}::JSObject`],
    ['an object for a JSArray', () => m.echoArray({}), `${NS}::JSArray`],
    ['an object for a vector of JSObject', () => m.echoObjects({ length: 0 }),
      `std::vector<${NS}::JSObject, std::allocator<${NS}::JSObject> >`],
    ['a bool in the second of three parameters', () => m.join('a', 'b', 1), `${STRING}, bool, double`],
  ];
  for (const [label, call, types] of cases) {
    it(`refuses ${label}, naming the parameter types`, () => {
      assertRefused(call, `unable to invoke a method which accepts types: ${types}`,
        'areParamsTypeCompatible(env, args, paramsTuple_, AllNativeParamIndexSequences{})');
    });
  }

  it('converts every parameter in order once all pass', () => {
    assert.equal(m.join('a', true, 2.5), 'a|true|2.5');
    assert.equal(m.describePair([1], { x: 'y' }), '[double(1)]|{x:string(y)}');
  });
});

describe('a conversion that cannot be made stops the call', () => {
  // null and undefined pass the type check for every type; the conversion then refuses them.
  const cases = [
    ['null for a vector of JSObject', () => m.echoObjects(null),
      napiMessage('NapiConversions.cpp', '[convertFromNapiValueToVector] Unable to get napi array length.')],
    ['undefined for a string', () => m.echoString(undefined),
      napiMessage('NapiConversions.cpp', '[convertFromNapiValue<std::string>] Unable to get string length from args')],
    ['null for a bool', () => m.echoBool(null),
      napiMessage('NapiConversions.cpp', '[convertFromNapiValue] Unable to convert from napi value to bool')],
    ['undefined for a double', () => m.echoDouble(undefined),
      napiMessage('NapiConversions.cpp', '[convertFromNapiValue] Unable to convert from napi value to double')],
    ['null for a JSObject', () => m.echoObject(null),
      checkMessage('NapiConversions.cpp', '[convertFromNapiValue<JSObject>] Value is not an object.', 'object != nullptr')],
    ['an array for a JSObject', () => m.echoObject([]),
      checkMessage('NapiConversions.cpp', '[convertFromNapiValue<JSObject>] Value is not an object.', 'object != nullptr')],
    ['a number in a vector of JSObject', () => m.echoObjects([{}, 1]),
      checkMessage('NapiConversions.cpp', '[convertFromNapiValue<JSObject>] Value is not an object.', 'object != nullptr')],
  ];
  for (const [label, call, message] of cases) {
    it(`refuses ${label}`, () => {
      const { result, lines } = observe(call);
      assert.equal(result, undefined);
      assert.equal(lines.length, 1, JSON.stringify(lines));
      assert.equal(lines[0].level, ERROR);
      assert.match(lines[0].text, message);
    });
  }

  it("lets a getter's exception reach JavaScript and names the runtime's message in the report", () => {
    const mark = log.mark();
    assert.throws(() => m.describe({ get broken() { throw new RangeError('getter failed'); } }),
      { name: 'RangeError', message: 'getter failed' });
    const lines = log.since(mark);
    assert.equal(lines.length, 1, JSON.stringify(lines));
    assert.match(lines[0].text, napiMessage('NapiConversions.cpp',
      '[nativeJsValueFromNapiValue] Unable to get property from property names array from args.',
      /[A-Z][^,]*/));
  });
});

describe('exceptions from the member function', () => {
  it('become a thrown JavaScript error with the exception text, and the method stays usable', () => {
    for (const message of ['boom', 'second boom']) {
      const mark = log.mark();
      assert.throws(() => m.throwStd(message), (e) => e instanceof Error && e.message === message);
      assert.deepEqual(log.since(mark),
        [{ level: ERROR, text: 'Turbo Module native method threw an exception. Throwing JS error.' }]);
    }
    assert.equal(m.echoString('still fine'), 'still fine');
  });

  it('of a type not derived from std::exception become an "unknown error"', () => {
    const mark = log.mark();
    assert.throws(() => m.throwOther(), { message: 'unknown error' });
    assert.deepEqual(log.since(mark),
      [{ level: ERROR, text: 'Turbo Module native method threw an exception. Throwing JS error.' }]);
  });

  it('leave an exception already pending in place, logged at DEBUG', () => {
    const mark = log.mark();
    assert.throws(() => m.throwWithPendingException(), { message: 'pending from native' });
    assert.deepEqual(log.since(mark), [
      { level: ERROR, text: 'Turbo Module native method threw an exception. Throwing JS error.' },
      { level: DEBUG, text: "Turbo Module native method threw an exception that couldn't be translated to a JS error. "
          + 'This could be because because there was already a pending exception.' },
    ]);
  });
});

describe('a call that re-enters the module while its arguments are converted', () => {
  it('keeps the arguments of both calls apart', () => {
    let inner;
    const outer = m.describePair('first', {
      get x() {
        inner = m.describePair('inner one', 'inner two');
        return 1;
      },
    });
    assert.equal(inner, 'string(inner one)|string(inner two)');
    assert.equal(outer, 'string(first)|{x:double(1)}');
  });
});

// The test module follows the library's rules: a number it needs as an integer is checked before it
// is converted (NaN into an int would be undefined behaviour).
describe('a test module method taking an integer', () => {
  const calls = {
    staticEnumMapLookup: (v) => m.staticEnumMapLookup(v),
    logAt: (v) => m.logAt(v, 'never written'),
    reportAfterBoolFailure: (v) => m.reportAfterBoolFailure(v),
    releasePool: (v) => m.releasePool(v),
    resolveLater: (v) => m.resolveLater(true, v),
    outliveEnvironment: (v) => m.outliveEnvironment(v),
  };
  for (const [name, call] of Object.entries(calls)) {
    it(`${name} refuses NaN, infinities, fractions and numbers out of range`, () => {
      for (const value of [NaN, Infinity, -Infinity, 1.5, 1e30, -1e30]) {
        assert.throws(() => call(value), /must be an integer from/, `${name}(${value})`);
      }
    });
  }
});
