// A validator for the part of JSON Schema (draft 2020-12) that docs/schema/response.schema.json
// uses, so every response the tests receive is held to the documented schema without a
// dependency. Integers may arrive as BigInt (the client's ids). A keyword it does not know
// fails loudly, so a schema that outgrows it cannot pass unchecked.
import { readFileSync } from 'node:fs';

const KNOWN = new Set(['$schema', 'title', 'description', '$defs', '$ref', 'type', 'properties', 'required',
  'additionalProperties', 'enum', 'const', 'pattern', 'minLength', 'maxLength', 'minimum', 'maximum',
  'minItems', 'maxItems', 'items', 'not', 'anyOf', 'allOf', 'if', 'then', 'dependentSchemas']);

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isInteger = (v) => typeof v === 'bigint' || Number.isInteger(v);

function typeMatches(type, v) {
  switch (type) {
    case 'object': return isObject(v);
    case 'array': return Array.isArray(v);
    case 'string': return typeof v === 'string';
    case 'boolean': return typeof v === 'boolean';
    case 'integer': return isInteger(v);
    default: throw new Error(`schema type ${type} is not handled`);
  }
}

const same = (a, b) => (typeof a === 'bigint' || typeof b === 'bigint' ? BigInt(a) === BigInt(b) : a === b);
const big = (v) => BigInt(typeof v === 'bigint' ? v : Math.trunc(v));
const codePoints = (s) => Array.from(s).length;

export function validator(schema) {
  function resolveRef(ref) {
    if (!ref.startsWith('#/$defs/')) throw new Error(`$ref ${ref} is not handled`);
    return schema.$defs[ref.slice('#/$defs/'.length)];
  }

  function check(s, v, at, errors) {
    for (const key of Object.keys(s)) {
      if (!KNOWN.has(key)) throw new Error(`schema keyword ${key} is not handled`);
    }
    if (s.$ref) check(resolveRef(s.$ref), v, at, errors);
    if (s.type && !typeMatches(s.type, v)) {
      errors.push(`${at}: not of type ${s.type}`);
      return;
    }
    if (s.enum && !s.enum.some((e) => same(e, v))) errors.push(`${at}: not one of ${s.enum.join(', ')}`);
    if ('const' in s && !same(s.const, v)) errors.push(`${at}: not ${s.const}`);
    if (typeof v === 'string') {
      if (s.pattern && !new RegExp(s.pattern, 'u').test(v)) errors.push(`${at}: does not match ${s.pattern}`);
      if (s.minLength !== undefined && codePoints(v) < s.minLength) errors.push(`${at}: shorter than ${s.minLength}`);
      if (s.maxLength !== undefined && codePoints(v) > s.maxLength) errors.push(`${at}: longer than ${s.maxLength}`);
    }
    if (isInteger(v) && typeof v !== 'boolean') {
      if (s.minimum !== undefined && big(v) < BigInt(s.minimum)) errors.push(`${at}: below ${s.minimum}`);
      if (s.maximum !== undefined && big(v) > BigInt(s.maximum)) errors.push(`${at}: above ${s.maximum}`);
    }
    if (Array.isArray(v)) {
      if (s.minItems !== undefined && v.length < s.minItems) errors.push(`${at}: fewer than ${s.minItems} items`);
      if (s.maxItems !== undefined && v.length > s.maxItems) errors.push(`${at}: more than ${s.maxItems} items`);
      if (s.items) v.forEach((item, i) => check(s.items, item, `${at}/${i}`, errors));
    }
    if (isObject(v)) {
      for (const name of s.required ?? []) {
        if (!(name in v)) errors.push(`${at}: lacks ${name}`);
      }
      for (const [name, value] of Object.entries(v)) {
        if (s.properties && name in s.properties) check(s.properties[name], value, `${at}/${name}`, errors);
        else if (s.additionalProperties === false) errors.push(`${at}: has the unexpected key ${name}`);
      }
      for (const [name, dependent] of Object.entries(s.dependentSchemas ?? {})) {
        if (name in v) check(dependent, v, at, errors);
      }
    }
    if (s.not && passes(s.not, v)) errors.push(`${at}: matches what it must not`);
    if (s.anyOf && !s.anyOf.some((alternative) => passes(alternative, v))) errors.push(`${at}: matches none of anyOf`);
    for (const part of s.allOf ?? []) check(part, v, at, errors);
    if (s.if && passes(s.if, v) && s.then) check(s.then, v, at, errors);
  }

  function passes(s, v) {
    const errors = [];
    check(s, v, '', errors);
    return errors.length === 0;
  }

  return (value) => {
    const errors = [];
    check(schema, value, '(top)', errors);
    return errors;
  };
}

const ORDER = ['id', 'error', 'bytes', 'hasUnread', 'bytesWritten', 'entries', 'truncated', 'identity'];

export const responseSchemaPath = new URL('../../../docs/schema/response.schema.json', import.meta.url);
// Bounds beyond 2^53 are kept as text, so that BigInt compares them exactly.
const exactBounds = (text) => text.replace(/("(?:minimum|maximum)":\s*)(-?\d{16,})/g, '$1"$2"');
const validate = validator(JSON.parse(exactBounds(readFileSync(responseSchemaPath, 'utf8'))));

/** What is wrong with one response line: schema, key order, and the client's id parsing. */
export function responseProblems(line, parse) {
  let document;
  try {
    document = parse(line.replace(/\n$/, ''));
  } catch (e) {
    return [`not a response (${e.message}): ${line.slice(0, 200)}`];
  }
  const problems = validate(document).map((p) => `${p}: ${line.slice(0, 200)}`);
  const keys = Object.keys(document);
  if (keys.join() !== ORDER.filter((k) => keys.includes(k)).join()) problems.push(`keys out of order: ${line.slice(0, 200)}`);
  return problems;
}
