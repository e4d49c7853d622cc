// A small evaluator for ONNX models: it runs a graph's nodes in their stored order (the format
// keeps them sorted), with the operators in ops.ts and If's branches as nested graphs that see
// the values around them. Enough for the speech model in a few hundred kilobytes of script,
// instead of a general runtime that costs a hundred megabytes of memory in the web process.
import { type Graph, readModel } from './model';
import { OPERATORS } from './ops';
import type { Tensor } from './tensor';

type Scope = (name: string) => Tensor | undefined;

function evaluate(graph: Graph, feeds: Map<string, Tensor>, outer: Scope): Map<string, Tensor> {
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
      const results = evaluate(branch, new Map(), lookup);
      outputs = branch.outputs.map((name) => {
        const value = results.get(name) ?? lookup(name);
        if (!value) throw new Error(`the branch does not make its output "${name}"`);
        return value;
      });
    } else {
      const operator = OPERATORS[node.op];
      if (!operator) throw new Error(`the model uses the operator ${node.op}, which is not supported`);
      outputs = operator(inputs, node.attributes);
    }
    node.outputs.forEach((name, i) => {
      if (name !== '' && outputs[i]) values.set(name, outputs[i]);
    });
  }
  return values;
}

export class ModelSession {
  private readonly graph: Graph;

  /** Reads the model file; throws when it cannot be read. */
  constructor(model: Uint8Array) {
    this.graph = readModel(model);
  }

  get inputNames(): readonly string[] {
    return this.graph.inputs.filter((name) => !this.graph.initializers.has(name));
  }

  get outputNames(): readonly string[] {
    return this.graph.outputs;
  }

  /** Runs the graph on the named inputs and returns its outputs by name. */
  run(feeds: Record<string, Tensor>): Record<string, Tensor> {
    for (const name of this.inputNames) {
      if (!feeds[name]) throw new Error(`the model needs the input "${name}"`);
    }
    const values = evaluate(this.graph, new Map(Object.entries(feeds)), () => undefined);
    const outputs: Record<string, Tensor> = {};
    for (const name of this.graph.outputs) {
      const value = values.get(name);
      if (!value) throw new Error(`the model did not make its output "${name}"`);
      outputs[name] = value;
    }
    return outputs;
  }
}
