// The operators the server lists, with the grades the web API reports.
import fs from 'node:fs';

const builtIn = {
  maxSessions: 5,
  maxOperators: 10,
  operators: [
    { id: '3f2b8c1e-6a4d-4e2b-9c7a-1d5e8f0a2b31', name: '김민지', username: 'minji', state: 'available', grade: 9 },
    { id: '7a9d0e4f-2b3c-4d5e-8f6a-0b1c2d3e4f52', name: '이준호', username: 'junho', state: 'busy', grade: 7 },
    { id: 'c1d2e3f4-a5b6-4c7d-8e9f-0a1b2c3d4e73', name: '박서연', username: 'seoyeon', state: 'away', grade: 5 },
  ],
};

export function loadRoster(file) {
  const data = file ? JSON.parse(fs.readFileSync(file, 'utf8')) : builtIn;
  if (!Array.isArray(data.operators)) throw new Error('roster: "operators" must be an array');
  return {
    maxSessions: data.maxSessions ?? 5,
    maxOperators: data.maxOperators ?? data.maxSessions ?? 5,
    operators: data.operators,
  };
}

// The operator list as the host reads it: the grade stays with the web API.
export function operatorList(roster) {
  return {
    maxSessions: roster.maxSessions,
    maxOperators: roster.maxOperators,
    operators: roster.operators.map(({ id, name, username, state }) => ({ id, name, username, state })),
  };
}

export function gradeOf(roster, id) {
  const op = roster.operators.find((o) => o.id === id);
  return op && Number.isInteger(op.grade) ? op.grade : undefined;
}
