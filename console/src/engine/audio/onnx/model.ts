// Reads an ONNX model file (a protocol-buffer message) into plain objects: the graph's nodes,
// their attributes and sub-graphs, and the weights as tensors. Only the parts the evaluator
// uses are kept; unknown fields are skipped as the wire format allows.
import { type Tensor, tensor } from './tensor';

export type Attribute = number | string | number[] | Tensor | Graph;

export interface ModelNode {
  op: string;
  /** Input names in order; an empty name is an omitted optional input. */
  inputs: string[];
  outputs: string[];
  attributes: Map<string, Attribute>;
}

export interface Graph {
  nodes: ModelNode[];
  initializers: Map<string, Tensor>;
  inputs: string[];
  outputs: string[];
}

// Element types as the format numbers them.
const FLOAT = 1;
const INT32 = 6;
const INT64 = 7;
const BOOL = 9;

const utf8 = new TextDecoder();

/** A view of one message's bytes, walked field by field. */
class Reader {
  private pos: number;

  constructor(private readonly bytes: Uint8Array, start = 0, private readonly end = bytes.length) {
    this.pos = start;
  }

  more(): boolean {
    return this.pos < this.end;
  }

  /** A varint as an unsigned number; exact below 2^53, which every length, key and shape is. */
  varint(): number {
    return Number(this.bigVarint());
  }

  /** A varint read as the two's-complement int64 the format stores negative numbers as. Values
   *  past 2^53 only occur as "to the end" slice bounds, where the lost precision is harmless. */
  int64(): number {
    return Number(BigInt.asIntN(64, this.bigVarint()));
  }

  private bigVarint(): bigint {
    let low = 0;
    let shift = 0;
    // Up to four bytes (28 bits) add up exactly as numbers: the common case stays off BigInt.
    for (;;) {
      if (this.pos >= this.end) throw new Error('the model file is cut short');
      const byte = this.bytes[this.pos++];
      if (shift < 28) {
        low |= (byte & 0x7f) << shift;
        if ((byte & 0x80) === 0) return BigInt(low >>> 0);
        shift += 7;
        continue;
      }
      let result = BigInt(low >>> 0) | (BigInt(byte & 0x7f) << BigInt(shift));
      for (let more = byte & 0x80; more; ) {
        if (this.pos >= this.end || shift > 63) throw new Error('the model file holds a malformed number');
        const next = this.bytes[this.pos++];
        shift += 7;
        result |= BigInt(next & 0x7f) << BigInt(shift);
        more = next & 0x80;
      }
      return result;
    }
  }

  /** The next field's number and wire type, or null at the end. */
  key(): { field: number; wire: number } | null {
    if (!this.more()) return null;
    const key = this.varint();
    return { field: Math.floor(key / 8), wire: key % 8 };
  }

  sub(): Reader {
    const length = this.varint();
    const start = this.pos;
    this.pos += length;
    if (this.pos > this.end) throw new Error('the model file is cut short');
    return new Reader(this.bytes, start, this.pos);
  }

  bytesField(): Uint8Array {
    const length = this.varint();
    const start = this.pos;
    this.pos += length;
    if (this.pos > this.end) throw new Error('the model file is cut short');
    return this.bytes.subarray(start, this.pos);
  }

  string(): string {
    return utf8.decode(this.bytesField());
  }

  float(): number {
    const value = new DataView(this.bytes.buffer, this.bytes.byteOffset + this.pos, 4).getFloat32(0, true);
    this.pos += 4;
    return value;
  }

  skip(wire: number): void {
    if (wire === 0) this.varint();
    else if (wire === 1) this.pos += 8;
    else if (wire === 2) this.bytesField();
    else if (wire === 5) this.pos += 4;
    else throw new Error(`unsupported wire type ${wire} in the model file`);
  }

  /** A repeated number field, packed (one length-delimited run) or one value per key. */
  repeated(wire: number, read: (r: Reader) => number, into: number[]): void {
    if (wire !== 2) {
      into.push(read(this));
      return;
    }
    const run = this.sub();
    while (run.more()) into.push(read(run));
  }
}

/** A tensor message: its name (set for weights) and its values. */
function readTensor(r: Reader): { name: string; value: Tensor } {
  let name = '';
  const dims: number[] = [];
  let type = 0;
  let raw: Uint8Array | null = null;
  const floats: number[] = [];
  const ints: number[] = [];
  for (let k = r.key(); k; k = r.key()) {
    switch (k.field) {
      case 1: r.repeated(k.wire, (x) => x.int64(), dims); break;
      case 2: type = r.varint(); break;
      case 4: r.repeated(k.wire, (x) => x.float(), floats); break;
      case 5: case 7: r.repeated(k.wire, (x) => x.int64(), ints); break;
      case 8: name = r.string(); break;
      case 9: raw = r.bytesField(); break;
      default: r.skip(k.wire);
    }
  }
  return { name, value: tensorOf(type, dims, raw, floats, ints) };
}

function tensorOf(type: number, dims: number[], raw: Uint8Array | null, floats: number[], ints: number[]): Tensor {
  const count = dims.reduce((a, b) => a * b, 1);
  const view = raw ? new DataView(raw.buffer, raw.byteOffset, raw.byteLength) : null;
  switch (type) {
    case FLOAT: {
      const data = new Float32Array(count);
      for (let i = 0; i < count; i++) data[i] = view ? view.getFloat32(i * 4, true) : floats[i];
      return tensor('float32', dims, data);
    }
    case INT32: case INT64: {
      const data = new Float64Array(count);
      const size = type === INT64 ? 8 : 4;
      for (let i = 0; i < count; i++) {
        data[i] = !view ? ints[i] : size === 8 ? Number(view.getBigInt64(i * 8, true)) : view.getInt32(i * 4, true);
      }
      return tensor('int64', dims, data);
    }
    case BOOL: {
      const data = new Uint8Array(count);
      for (let i = 0; i < count; i++) data[i] = raw ? raw[i] : ints[i];
      return tensor('bool', dims, data);
    }
    default:
      throw new Error(`unsupported tensor element type ${type} in the model file`);
  }
}

function readAttribute(r: Reader): [string, Attribute] {
  let name = '';
  let value: Attribute | null = null;
  const list: number[] = [];
  for (let k = r.key(); k; k = r.key()) {
    switch (k.field) {
      case 1: name = r.string(); break;
      case 2: value = r.float(); break;
      case 3: value = r.int64(); break;
      case 4: value = r.string(); break;
      case 5: value = readTensor(r.sub()).value; break;
      case 6: value = readGraph(r.sub()); break;
      case 7: r.repeated(k.wire, (x) => x.float(), list); break;
      case 8: r.repeated(k.wire, (x) => x.int64(), list); break;
      default: r.skip(k.wire);
    }
  }
  return [name, value ?? list];
}

function readNode(r: Reader): ModelNode {
  const node: ModelNode = { op: '', inputs: [], outputs: [], attributes: new Map() };
  for (let k = r.key(); k; k = r.key()) {
    switch (k.field) {
      case 1: node.inputs.push(r.string()); break;
      case 2: node.outputs.push(r.string()); break;
      case 4: node.op = r.string(); break;
      case 5: node.attributes.set(...readAttribute(r.sub())); break;
      case 7: {
        const domain = r.string();
        if (domain !== '' && domain !== 'ai.onnx') throw new Error(`unsupported operator domain "${domain}" in the model file`);
        break;
      }
      default: r.skip(k.wire);
    }
  }
  return node;
}

/** A value-info message's name (field 1). */
function readName(r: Reader): string {
  for (let k = r.key(); k; k = r.key()) {
    if (k.field === 1) return r.string();
    r.skip(k.wire);
  }
  return '';
}

function readGraph(r: Reader): Graph {
  const graph: Graph = { nodes: [], initializers: new Map(), inputs: [], outputs: [] };
  for (let k = r.key(); k; k = r.key()) {
    switch (k.field) {
      case 1: graph.nodes.push(readNode(r.sub())); break;
      case 5: {
        const { name, value } = readTensor(r.sub());
        graph.initializers.set(name, value);
        break;
      }
      case 11: graph.inputs.push(readName(r.sub())); break;
      case 12: graph.outputs.push(readName(r.sub())); break;
      default: r.skip(k.wire);
    }
  }
  return graph;
}

/** The main graph of a model file. */
export function readModel(bytes: Uint8Array): Graph {
  const r = new Reader(bytes);
  for (let k = r.key(); k; k = r.key()) {
    if (k.field === 7) return readGraph(r.sub());
    r.skip(k.wire);
  }
  throw new Error('the model file holds no graph');
}
