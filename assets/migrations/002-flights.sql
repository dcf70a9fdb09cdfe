CREATE TABLE IF NOT EXISTS flights (
  id INTEGER PRIMARY KEY,
  manet_address INTEGER NOT NULL,
  started_at TEXT,
  ended_at TEXT
);

CREATE INDEX IF NOT EXISTS flights_by_manet_address ON flights (manet_address);
