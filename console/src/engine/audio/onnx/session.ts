// A small evaluator for ONNX models: it runs a graph's nodes in their stored order (the format
// keeps them sorted), with the operators in ops.ts and If's branches as nested graphs that see
// the values around them. Enough for the speech model in a few hundred kilobytes of script,
// instead of a general runtime that costs a hundred megabytes of memory in the web process.
import { type Graph, readModel } from './model';
import { OPERATORS } from './ops';
import { ArrayPool, type Tensor, withPool } from './tensor';

type Scope = (name: string) => Tensor | undefined;

/** Runs the graph's nodes; every tensor an operator makes is also added to `made`. */
function evaluate(graph: Graph, feeds: Map<string, Tensor>, outer: Scope, made: Set<Tensor>): Map<string, Tensor> {
  const values = new Map<string, Tensor>(feeds);
  const lookup: Scope = (name) => values.get(name) ?? graph.initializers.get(name) ?? outer(name);
  for (const node of graph.nodes) {
    const inputs = node.inputs.map((name) => {
      if (name === '') return undefined;
      const value = lookup(name);
      if (!value) throw new Error(`${node.op} needs "${name}", which nothing made`);
      return value;
    });
    let outputs: Tensor[];
    if (node.op === 'If') {
      const condition = inputs[0];
      if (!condition) throw new Error('If needs its condition');
      const branch = node.attributes.get(condition.data[0] ? 'then_branch' : 'else_branch') as Graph | undefined;
      if (!branch) throw new Error('If is missing a branch');
      const results = evaluate(branch, new Map(), lookup, made);
      outputs = branch.outputs.map((name) => {
        const value = results.get(name) ?? lookup(name);
        if (!value) throw new Error(`the branch does not make its output "${name}"`);
        return value;
      });
    } else {
      const operator = OPERATORS[node.op];
      if (!operator) throw new Error(`the model uses the operator ${node.op}, which is not supported`);
      outputs = operator(inputs, node.attributes);
      for (const output of outputs) made.add(output);
    }
    node.outputs.forEach((name, i) => {
      if (name !== '' && outputs[i]) values.set(name, outputs[i]);
    });
  }
  return values;
}

/** Every weight's array, in the graph and its branches: never handed to the pool. */
function weightArrays(graph: Graph, into = new Set<unknown>()): Set<unknown> {
  for (const weight of graph.initializers.values()) into.add(weight.data);
  for (const node of graph.nodes) {
    for (const attribute of node.attributes.values()) {
      if (typeof attribute === 'object' && 'nodes' in attribute) weightArrays(attribute, into);
      else if (typeof attribute === 'object' && 'data' in attribute) into.add(attribute.data);
    }
  }
  return into;
}

export class ModelSession {
  private readonly graph: Graph;
  private readonly weights: Set<unknown>;
  private readonly inputs: readonly string[];
  private readonly pool = new ArrayPool();

  /** Reads the model file; throws when it cannot be read. */
  constructor(model: Uint8Array) {
    this.graph = readModel(model);
    this.weights = weightArrays(this.graph);
    this.inputs = this.graph.inputs.filter((name) => !this.graph.initializers.has(name));
  }

  get inputNames(): readonly string[] {
    return this.inputs;
  }

  get outputNames(): readonly string[] {
    return this.graph.outputs;
  }

  /** Runs the graph on the named inputs and returns its outputs by name. */
  run(feeds: Record<string, Tensor>): Record<string, Tensor> {
    for (const name of this.inputNames) {
      if (!feeds[name]) throw new Error(`the model needs the input "${name}"`);
    }
    const made = new Set<Tensor>();
    const values = withPool(this.pool, () => evaluate(this.graph, new Map(Object.entries(feeds)), () => undefined, made));
    const outputs: Record<string, Tensor> = {};
    for (const name of this.graph.outputs) {
      const value = values.get(name);
      if (!value) throw new Error(`the model did not make its output "${name}"`);
      outputs[name] = value;
    }
    // What the run made and nobody holds any more goes back to the pool. Reshaping operators share
    // their input's array, so the kept arrays are compared, not the tensors.
    const kept = new Set<unknown>();
    for (const t of [...Object.values(feeds), ...Object.values(outputs)]) kept.add(t.data);
    const given = new Set<unknown>();
    for (const t of made) {
      if (this.weights.has(t.data) || kept.has(t.data) || given.has(t.data)) continue;
      given.add(t.data);
      this.pool.give(t.type, t.data);
    }
    return outputs;
  }
}
