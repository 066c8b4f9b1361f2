// Values the host and the pages must agree on, written once on each side: the game-output lines a page keeps and
// the shader lines' marker. A change on one side alone fails here.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

const header = readFileSync(new URL('../../../core/src/host/messages.hpp', import.meta.url), 'utf8');
const play = await import('../../../src/play.js');

function constantOf(name) {
  const match = new RegExp(`inline constexpr [\\w:]+ ${name} = ([^;]+);`).exec(header);
  assert.ok(match, `messages.hpp declares ${name}`);
  return match[1].trim();
}

test('the host keeps as many game-output lines for a page as the Play view draws', () => {
  assert.equal(Number(constantOf('KEPT_OUTPUT_LINES')), play.MAX_LOG_LINES);
});

test('the host spares the lines that start with the marker the Play view reads', () => {
  assert.equal(constantOf('SHADER_MARKER'), JSON.stringify(play.SHADER_MARKER));
});
