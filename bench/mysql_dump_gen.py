#!/usr/bin/python3
"""Writes a dump file in the shape the mariadb-dump tool gives: its header settings in versioned
comments, DROP and CREATE TABLE, then the rows as multi-row INSERTs of about 1 MB each between
LOCK TABLES and UNLOCK TABLES.

usage: mysql_dump_gen.py <rows> > dump.sql
"""
import sys

STATEMENT_BYTES = 1 << 20


def main():
    rows = int(sys.argv[1])
    out = sys.stdout
    out.write("/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n"
              "/*!40101 SET NAMES utf8mb4 */;\n"
              "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;\n"
              "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\n\n"
              "--\n-- Table structure for table `dumped`\n--\n\n"
              "DROP TABLE IF EXISTS `dumped`;\n"
              "CREATE TABLE `dumped` (\n"
              "  `id` int(11) NOT NULL,\n"
              "  `name` varchar(64) DEFAULT NULL,\n"
              "  `amount` double DEFAULT NULL,\n"
              "  `note` text DEFAULT NULL,\n"
              "  PRIMARY KEY (`id`)\n"
              ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n\n"
              "LOCK TABLES `dumped` WRITE;\n"
              "/*!40000 ALTER TABLE `dumped` DISABLE KEYS */;\n")
    statement = []
    size = 0
    for i in range(1, rows + 1):
        note = "NULL" if i % 7 == 0 else "'it\\'s row %d\\n with a \\\\ backslash'" % i
        values = "(%d,'name %d',%d.%02d,%s)" % (i, i, i % 1000, i % 100, note)
        statement.append(values)
        size += len(values) + 1
        if size >= STATEMENT_BYTES or i == rows:
            out.write("INSERT INTO `dumped` VALUES " + ",".join(statement) + ";\n")
            statement = []
            size = 0
    out.write("/*!40000 ALTER TABLE `dumped` ENABLE KEYS */;\n"
              "UNLOCK TABLES;\n"
              "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n")


if __name__ == "__main__":
    main()
